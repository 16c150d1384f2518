/*
 * Sets up what a benchmark runs against: a fake platform with recording switched off, and module
 * settings written straight into the resident state. InstallPlatform goes first, since it resets
 * what the other functions then fill in. The call counters belong to the fake platform and are
 * only passed on here.
 */
#include "bench/bench_platform.h"

#include <cstring>
#include <vector>

#include "handset/services/config_lookup.h"
#include "testing/fake_platform.h"

using namespace zandelorix;

namespace bench {

uint64_t ServiceCalls() { return fake::AllCalls(); }
uint64_t PlaySoundCalls() { return fake::Calls(kPlaySound); }
uint64_t PauseCalls() { return fake::Calls(kPause); }
void ResetServiceCalls() { fake::ClearCalls(); }

void InstallPlatform() {
    fake::Settings least;
    least.record = false;
    least.texts = false;
    least.lookup = handset::ConfigLookup;
    fake::Reset(least);
}

void SetClock(int hour, int minute, int second) { fake::SetClock(hour, minute, second); }

void SetApplications(int apps, int books) {
    fake::platform().apps.clear();
    for (int i = 0; i < apps; ++i) {
        // With 8 applications the names run from ApplicationA to ApplicationG and the eighth is
        // IdleScreen. Letters stay within A to Z up to 27 applications.
        std::string name =
            i == apps - 1 ? "IdleScreen" : "Application" + std::string(1, char('A' + i));
        fake::platform().apps.push_back({name, std::vector<uint16_t>(size_t(books), 3)});
    }
    fake::ShowApps();
}

void SetConfigFile(const std::string &text) { fake::platform().config_file = text; }

void ApplyBundledSettings(bool camera_check) {
    resident.AutoPlayTime = 15;
    resident.DelayTime = 120;
    resident.CheckNoSoundAutoPlay = 1;
    resident.CheckNoSound = 1;
    resident.CheckCameraBook = camera_check ? 1 : 0;
    const char16_t extension[] = u"wav";
    // sizeof counts bytes and includes the terminating zero, so "wav" copies four char16_t, 8
    // bytes.
    std::memcpy(resident.SoundsExtention, extension, sizeof extension);
    const char16_t path[] = u"voices/ru";
    std::memcpy(resident.SoundPath, path, sizeof path);
}

void SetCombinations(bool shared_key) {
    resident.PlayKey = kPlayKey;
    resident.PlayKeyMode = kShortPress;
    resident.ExitKey = shared_key ? kPlayKey : kExitKey;
    resident.ExitKeyMode = kLongPress;
}

}  // namespace bench
