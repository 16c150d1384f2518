/*
 * Turns values of the view into the text that front ends show. The functions keep no state and
 * work from their arguments alone, so they may be called in any order. The return after each
 * switch answers for a value outside the enumeration.
 */
#include "handset/view/handset_view.h"

#include "handset/check/module_view.h"
#include "handset/services/clock.h"
#include "handset/services/key_names.h"

namespace handset {

// The size of words is checked first because it may be shorter than pieces. pieces is indexed
// unchecked, so i must be below pieces.size(). The reference points into the view and ends with a
// change to those vectors.
const std::string &HandsetView::Shown(size_t i) const {
    return i < words.size() && !words[i].empty() ? words[i] : pieces[i];
}

const char *ModuleWord(ModuleState state) {
    switch (state) {
        case ModuleState::Starting: return "starting";
        case ModuleState::Resident: return "resident";
        case ModuleState::Unloaded: return "unloaded";
    }
    return "";
}

const char *OutcomeWords(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return "the clock took it";
        case KeyOutcome::PassedOn: return "the clock let it pass";
        case KeyOutcome::NoHook: return "no clock listens";
    }
    return "";
}

const char *OutcomeCode(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return "-1";
        case KeyOutcome::PassedOn: return "0";
        case KeyOutcome::NoHook: return "";
    }
    return "";
}

std::string KeyEventText(int32_t key, int32_t mode) {
    return KeyNameOf(key).value_or(DescribeKey(key)) + " " +
           ModeNameOf(mode).value_or(DescribeMode(mode));
}

std::string ModeText(const ModeView &mode, const char *on, const char *off) {
    return std::string(mode.on ? on : off) + (mode.why.empty() ? "" : " (" + mode.why + ")");
}

// Digit by digit: it is shown every second, and formatting by snprintf
// costs more than the rest of a front end's second.
std::string ClockSeconds(int64_t ms) {
    int64_t seconds = ms % kMsPerDay;
    // % keeps the sign of the dividend, so a time before zero is moved up a day: -1000 ms shows
    // 23:59:59.
    if (seconds < 0) seconds += kMsPerDay;
    seconds /= kMsPerSecond;
    char text[] = "00:00:00";
    const int64_t fields[] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
    for (int i = 0; i < 3; ++i) {
        // Field i starts at offset 3 * i, which leaves the colons at 2 and 5 alone.
        text[3 * i] = static_cast<char>('0' + fields[i] / 10);
        text[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    return text;
}

size_t CharacterCount(const std::string &text) {
    size_t n = 0;
    for (char byte : text) n += StartsCharacter(byte);
    return n;
}

}  // namespace handset
