// Start-up, the key hook, the clock reading and unload.
#include "../platform/services.h"
#include "../settings/config.h"
#include "../speech/talk.h"
#include "resident.h"

namespace zandelorix {

ResidentState resident;

int32_t main() {
    get_ini_key();
    SetKeyHook(NewKey, 1);
    GetTime();
    resident.timer =
        static_cast<uint16_t>(TimerStart(kTickPeriodMs, onTimer, nullptr));
    return 0;
}

void GetTime() {
    ReadDateTime(0, &resident.dt);
    resident.h = resident.dt.hour;
    resident.m = resident.dt.minute;
    resident.s = resident.dt.second;
}

// Teardown, in reverse order of set-up: key hook, timer, then the image
// itself once the platform calls elf_exit after this hook has returned.
static void LeaveResidency() {
    SetKeyHook(NewKey, 0);
    TimerStop(&resident.timer);
    ExitRequest178(0);
    ExitRequest143(0x6FFFFFFF);
    RunDeferred(elf_exit);
}

static void PlayRequested() {
    SilentModeQuery(0, 0, &resident.mute1);
    RefreshCameraHold();
    if (resident.CanPlay == 0 &&
        (!IsOn(resident.CheckNoSound) || resident.mute1 == 0)) {
        TalkTime();
    }
}

// Runs for every key event of the handset: a foreign event costs at most
// four comparisons and no call.
int32_t NewKey(int32_t key, int32_t, int32_t mode) {
    if (key == resident.ExitKey && mode == resident.ExitKeyMode) {
        LeaveResidency();
        return 0;
    }
    if (key == resident.PlayKey && mode == resident.PlayKeyMode) {
        PlayRequested();
        return -1;
    }
    return 0;
}

void elf_exit() { kill_data(ELF_BEGIN, ReleaseRoutineAddress()); }

// Lies at the image's first byte. The release frees the code running here,
// so it is the last act and returns straight to the platform.
__attribute__((section(".text.kill_data"), noinline)) void kill_data(
    void *block, void (*release)(void *)) {
    release(block);
}

}  // namespace zandelorix
