// The once-a-second tick and the announcement schedule.
#include "../platform/services.h"
#include "../speech/talk.h"
#include "digits.h"
#include "resident.h"

namespace zandelorix {

// Whether `minute` is announced under schedule `auto_play_time`; values
// without a schedule row never announce.
static bool IsScheduledMinute(int32_t auto_play_time, int32_t minute) {
    uint32_t m = static_cast<uint32_t>(minute);
    switch (auto_play_time) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 10:
        case 12:
        case 15:
        case 20:
        case 30: return IsMultipleOf(m, static_cast<uint32_t>(auto_play_time));
        case 60: return m == 0;
        default: return false;
    }
}

void onTimer(uint16_t *, void *) {
    TimerRestart(&resident.timer, kTickPeriodMs, onTimer, nullptr);
    GetTime();
    RefreshCameraHold();
    if (resident.AutoPlayTime == 0) return;
    if (resident.CanPlay != 0) return;
    if (IsOn(resident.CheckNoSoundAutoPlay)) {
        SilentModeQuery(0, 0, &resident.mute2);
    }
    if (resident.mute2 != 0) return;
    if (resident.s == 0 &&
        IsScheduledMinute(resident.AutoPlayTime, resident.m)) {
        TalkTime();
    }
}

}  // namespace zandelorix
