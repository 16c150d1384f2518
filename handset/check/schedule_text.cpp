/*
 * Puts the schedule and what holds it back into words for a status line. ScheduleText tests 0
 * before looking up the step, because 0 and a value without a row, such as 7, both give step 0 but
 * read differently.
 */
#include "handset/check/schedule_text.h"

namespace handset {

std::string ScheduleText(int32_t auto_play_time) {
    if (auto_play_time == 0) return "no schedule";
    int step = ScheduleStep(auto_play_time);
    if (step == 0) return "AutoPlayTime " + std::to_string(auto_play_time) + " has no schedule";
    if (step == 1) return "every minute";
    if (step == 60) return "every full hour";
    return "every " + std::to_string(step) + " minutes";
}

std::string HeldBackText(const ModuleView &view, bool silent, bool camera) {
    std::string held;
    if (view.check_no_sound_auto_play == 1 && silent) held = "held back: silent mode";
    // The prefix is written just once: with silent mode already noted, the camera is added after a
    // comma.
    if (view.check_camera_book == 1 && camera) {
        held += held.empty() ? "held back: camera" : ", camera";
    }
    return held;
}

}  // namespace handset
