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
// Both branches of the key hook are routines of their own that give the
// hook's result, so the hook itself needs no stack frame on the path every
// foreign event takes.
__attribute__((noinline)) static int32_t LeaveResidency() {
    SetKeyHook(NewKey, 0);
    TimerStop(&resident.timer);
    ExitRequest178(0);
    ExitRequest143(0x6FFFFFFF);
    RunDeferred(elf_exit);
    return 0;
}

__attribute__((noinline)) static int32_t PlayRequested() {
    SilentModeQuery(0, 0, &resident.mute1);
    RefreshCameraHold();
    if (resident.CanPlay == 0 &&
        (!IsOn(resident.CheckNoSound) || resident.mute1 == 0)) {
        TalkTime();
    }
    return -1;  // consumed, whether or not it spoke
}

// Runs for every key event of the handset: a foreign event costs at most
// four comparisons and no call.
int32_t NewKey(int32_t key, int32_t, int32_t mode) {
    if (key == resident.ExitKey && mode == resident.ExitKeyMode) {
        return LeaveResidency();
    }
    if (key == resident.PlayKey && mode == resident.PlayKeyMode) {
        return PlayRequested();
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
