/*
 * Turns a configuration text into the values the module would hold and answers questions about
 * them. ReadModuleView stores the text of each key first and derives numbers, switches and bounded
 * strings from those texts, so a check can compare a value with what was written. The schedule
 * functions share ScheduleStep, whose 0 means that no row fits. ClosestName stands apart and ranks
 * names by edit distance for suggestions.
 */
#include "handset/check/module_view.h"

#include <algorithm>
#include <cctype>

#include "handset/services/config_lookup.h"
#include "handset/services/key_names.h"

namespace handset {

namespace {

// Indexed by SettingKey, so the order must be that of the enum; ReadModuleView fills view.text by
// the same index.
const char *const kSettingKeyTexts[kSettingCount] = {
    "[PlayKey]",      "[PlayKeyMode]",     "[ExitKey]",
    "[ExitKeyMode]",  "[SoundPath]",       "[SoundsExtention]",
    "[AutoPlayTime]", "[DelayTime]",       "[CheckNoSoundAutoPlay]",
    "[CheckNoSound]", "[CheckCameraBook]",
};

// Each step divides 60, so the announced minutes are the same in every hour.
const int kScheduleSteps[] = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 60};

constexpr int64_t kTickOffsetMs = 500;  // ticks come mid-second

// Edit distance of two short texts, capitals ignored; `cells` counts the
// work.
size_t Distance(std::string_view a, std::string_view b, size_t &cells) {
    cells += a.size() * b.size();
    // A single row of the edit table is overwritten in place: row[j] still holds the value from
    // above, row[j - 1] already the new one to the left, and diagonal the old row[j - 1]. "PLAI"
    // against "PLAY" ends at 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const char *SettingKeyText(SettingKey key) { return kSettingKeyTexts[static_cast<int>(key)]; }

ModuleView ReadModuleView(std::string_view config_text) {
    // The module hands the file to the lookup as a zero-terminated text.
    config_text = config_text.substr(0, config_text.find('\0'));
    ModuleView view;
    for (int i = 0; i < kSettingCount; ++i) {
        view.text[i] = ConfigLookup(config_text, kSettingKeyTexts[i]);
    }
    // An absent key gives 0 without reaching the parser; the number and switch readers below do
    // the same.
    auto key = [&](SettingKey k) {
        const std::optional<std::string> &t = view.Text(k);
        return t ? KeyOrModeValue(*t) : 0;
    };
    auto number = [&](SettingKey k) {
        const std::optional<std::string> &t = view.Text(k);
        return t ? DecimalValue(*t) : 0;
    };
    auto on_off = [&](SettingKey k) {
        const std::optional<std::string> &t = view.Text(k);
        return t ? SwitchValue(*t) : 0;
    };
    // A value exactly at the limit is kept; one byte more gives an empty string, not a cut one.
    // The full text stays in view.text, where CheckExtension measures it again.
    auto bounded = [&](SettingKey k, size_t limit) {
        const std::optional<std::string> &t = view.Text(k);
        return t && t->size() <= limit ? *t : std::string();
    };
    view.play_key = key(SettingKey::PlayKey);
    view.play_mode = key(SettingKey::PlayKeyMode);
    view.exit_key = key(SettingKey::ExitKey);
    view.exit_mode = key(SettingKey::ExitKeyMode);
    view.sound_path = bounded(SettingKey::SoundPath, kMaxSoundPathBytes);
    view.extension = bounded(SettingKey::SoundsExtention, kMaxExtensionBytes);
    view.auto_play_time = number(SettingKey::AutoPlayTime);
    view.delay_time = number(SettingKey::DelayTime);
    view.check_no_sound_auto_play = on_off(SettingKey::CheckNoSoundAutoPlay);
    view.check_no_sound = on_off(SettingKey::CheckNoSound);
    view.check_camera_book = on_off(SettingKey::CheckCameraBook);
    return view;
}

int ScheduleStep(int32_t auto_play_time) {
    for (int step : kScheduleSteps) {
        if (auto_play_time == step) return step;
    }
    return 0;
}

std::vector<int> AnnouncedMinutes(int32_t auto_play_time) {
    std::vector<int> minutes;
    int step = ScheduleStep(auto_play_time);
    if (step == 0) return minutes;
    // Step 20 gives 0, 20 and 40; step 60 gives 0 alone.
    for (int m = 0; m < 60; m += step) minutes.push_back(m);
    return minutes;
}

std::string ScheduleText(int32_t auto_play_time) {
    if (auto_play_time == 0) return "no schedule";
    int step = ScheduleStep(auto_play_time);
    if (step == 0) return "AutoPlayTime " + std::to_string(auto_play_time) + " has no schedule";
    if (step == 1) return "every minute";
    if (step == 60) return "every full hour";
    return "every " + std::to_string(step) + " minutes";
}

// Each reason needs both the switch at 1 and the state of the handset. CheckNoSound plays no part
// here, only CheckNoSoundAutoPlay does.
std::string HeldBackReason(const ModuleView &view, bool silent, bool camera) {
    std::string held;
    if (view.check_no_sound_auto_play == 1 && silent) held = "held back: silent mode";
    if (view.check_camera_book == 1 && camera) {
        held += held.empty() ? "held back: camera" : ", camera";
    }
    return held;
}

std::optional<int64_t> NextAnnouncement(int32_t auto_play_time, const HandsetClock &clock,
                                        int64_t now_ms) {
    int step = ScheduleStep(auto_play_time);
    if (step == 0) return std::nullopt;
    // The shift moves the turning point to the middle of second 0. For a minute starting at 60000,
    // a now_ms of 60499 asks from 60000, the start itself, while 60500 asks from 60001, just past
    // it.
    return clock.NextMinuteStart(now_ms - kTickOffsetMs + 1, step);
}

std::optional<std::string> KeyNameOf(int32_t code) {
    for (const KeyNameEntry &entry : KeyNameTable()) {
        if (!entry.is_mode && entry.value == code) return std::string(entry.name);
    }
    // Digit keys have their character as code, so 0x35 is named "5". The table is searched first
    // and wins if it holds the same code.
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    return std::nullopt;
}

std::optional<std::string> ModeNameOf(int32_t code) {
    for (const KeyNameEntry &entry : KeyNameTable()) {
        if (entry.is_mode && entry.value == code) return std::string(entry.name);
    }
    return std::nullopt;
}

std::optional<std::string> ClosestName(std::string_view text, const std::vector<std::string> &names,
                                       size_t *work) {
    if (text.empty()) return std::nullopt;
    // A letter or two off, but never most of a short name.
    size_t allowed = std::min<size_t>(2, text.size() / 3);
    std::optional<std::string> best;
    // Starting one above the allowance makes the test below accept distances up to it. A text of 2
    // letters allows 0, so just other capitals can match; 3 to 5 letters allow 1, and 6 or more
    // allow 2.
    size_t best_distance = allowed + 1;
    size_t cells = 0;
    for (const std::string &name : names) {
        // The distance is at least the difference in length: a long text
        // costs nothing to rule out.
        size_t longer = std::max(text.size(), name.size());
        if (longer - std::min(text.size(), name.size()) > allowed) continue;
        size_t d = Distance(text, name, cells);
        bool only_case = d == 0 && text != name;
        // A name differing in capitals alone ends the search at once, even when an earlier name
        // was already close.
        if (only_case) {
            if (work != nullptr) *work = cells;
            return name;
        }
        // An exact match is no suggestion and is passed over; of equally close names the first in
        // the list stays.
        if (d > 0 && d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    if (work != nullptr) *work = cells;
    return best;
}

}  // namespace handset
