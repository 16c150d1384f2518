/*
 * Holds a fixed table of scenarios, each pairing a set-up that rebuilds the platform and settings
 * with a run that makes one call into the module. Set-up happens once before many runs, so every
 * run starts from the state the previous one left.
 */
#include "bench/scenarios.h"

#include "speech/talk.h"
#include "bench/bench_platform.h"

namespace bench {
namespace {

using namespace zandelorix;

// Kept where the compiler cannot see through, so every run makes its call.
volatile int32_t g_sink;
// The pointers themselves are volatile: each call loads the address again, so the compiler cannot
// inline the routine.
int32_t (*volatile g_key_hook)(int32_t, int32_t, int32_t) = NewKey;
void (*volatile g_timer)(uint16_t *, void *) = onTimer;
void (*volatile g_talk)() = TalkTime;

void Press(int32_t key, int32_t mode) { g_sink = g_key_hook(key, 0, mode); }

void SetUpKeys(bool shared_key) {
    InstallPlatform();
    ApplyBundledSettings(true);
    SetCombinations(shared_key);
}

// The applications are filled in even with the camera check off, so the two tick scenarios differ
// in that setting alone.
void SetUpTick(bool camera_check) {
    InstallPlatform();
    ApplyBundledSettings(camera_check);
    SetCombinations(false);
    SetApplications(8, 3);
    SetClock(10, 1, 7);  // nothing due: the next announcement is at 10:15
}

// TalkTime takes no arguments, so the time goes straight into the resident state.
void SetUpTalk(int hour, int minute) {
    InstallPlatform();
    ApplyBundledSettings(false);
    resident.h = hour;
    resident.m = minute;
}

const std::vector<Scenario> kScenarios = {
    {"newkey_other_key", "zandelorix::NewKey", [] { SetUpKeys(false); },
     [] { Press(kPlayKey + 1, kShortPress); }},
    {"newkey_exit_key_other_mode", "zandelorix::NewKey", [] { SetUpKeys(false); },
     [] { Press(kExitKey, kShortPress); }},
    {"newkey_play_key_other_mode", "zandelorix::NewKey", [] { SetUpKeys(false); },
     [] { Press(kPlayKey, kShortRelease); }},
    // Play and exit on one key: both key codes match, both modes differ,
    // the four comparisons all made.
    {"newkey_shared_key_other_mode", "zandelorix::NewKey", [] { SetUpKeys(true); },
     [] { Press(kPlayKey, kShortRelease); }},
    {"tick_nothing_due_camera_off", "zandelorix::onTimer", [] { SetUpTick(false); },
     [] { g_timer(&resident.timer, nullptr); }},
    {"tick_nothing_due_camera_on", "zandelorix::onTimer", [] { SetUpTick(true); },
     [] { g_timer(&resident.timer, nullptr); }},
    {"talktime_2345", "zandelorix::TalkTime", [] { SetUpTalk(23, 45); }, [] { g_talk(); }},
    {"talktime_0000", "zandelorix::TalkTime", [] { SetUpTalk(0, 0); }, [] { g_talk(); }},
};

}  // namespace

// The table lives until the program ends, so callers may keep pointers to its entries.
const std::vector<Scenario> &Scenarios() { return kScenarios; }

// Compares the text, not the pointers; an unknown name gives null, which the caller must check.
const Scenario *FindScenario(const std::string &name) {
    for (const Scenario &scenario : kScenarios) {
        if (name == scenario.name) return &scenario;
    }
    return nullptr;
}

}  // namespace bench
