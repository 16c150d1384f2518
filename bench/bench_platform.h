// The platform for measuring the module's own code: the one fake platform
// (testing/fake_platform.h) recording nothing, so every service returns at
// once with the least it must give (a clock reading, the application list,
// a file held in memory) and what is measured is the module and not the
// platform. ConfigLookup is the handset's own.
#pragma once

#include <cstdint>
#include <string>

#include "core/resident.h"

namespace bench {

// Calls of any service since the last reset, to show that a path makes none.
uint64_t ServiceCalls();
// Of them, PlaySound and Pause.
uint64_t PlaySoundCalls();
uint64_t PauseCalls();
void ResetServiceCalls();

// Zeroes the resident state as a load does and installs the table.
void InstallPlatform();

// What ReadDateTime gives from now on.
void SetClock(int hour, int minute, int second);

// The application list: `apps` applications of `books` active books each;
// the one in front is not the camera.
void SetApplications(int apps, int books);

// Zandelorix.ini as FileOpen, FileStatus and FileRead give it; ConfigLookup
// is the handset's own.
void SetConfigFile(const std::string &text);

// The settings of the bundled configuration, given straight to the
// resident state: AutoPlayTime 15, the silent-mode switches on, the camera
// check as asked.
void ApplyBundledSettings(bool camera_check);

// The combinations the key hook benchmarks use: play is key 10 short press
// (mode 21), exit key 5 long press (mode 23); with `shared_key` both are on
// key 10, play short press and exit long press.
constexpr int32_t kPlayKey = 10, kExitKey = 5;
constexpr int32_t kShortPress = 21, kLongPress = 23, kShortRelease = 22;
void SetCombinations(bool shared_key);

}  // namespace bench
