// The module's one global record and its routines.
#pragma once

#include <stdint.h>

#include "../platform/records.h"

namespace zandelorix {

constexpr int32_t kSoundPieceUnits =
    7;  // "NN." + 3-unit extension + terminator
constexpr int32_t kSoundPathUnits = 256;
constexpr int32_t kSoundsExtentionUnits = 4;
constexpr int32_t kTickPeriodMs = 1000;

using SoundPiece = char16_t[kSoundPieceUnits];

// Zero at load and never reset: settings the configuration does not give
// stay zero for the module's whole life.
struct ResidentState {
    uint16_t timer;
    DateTime dt;
    int32_t h;
    int32_t m;
    int32_t s;
    int32_t p1;
    int32_t p2;
    int32_t CanPlay;
    int32_t PlayKey;
    int32_t PlayKeyMode;
    int32_t ExitKey;
    int32_t ExitKeyMode;
    int32_t AutoPlayTime;
    int32_t DelayTime;
    int32_t CheckNoSoundAutoPlay;
    int32_t CheckNoSound;
    int32_t CheckCameraBook;
    uint8_t mute1;
    uint8_t mute2;
    SoundPiece SF1;
    SoundPiece SF2;
    SoundPiece SF3;
    SoundPiece SF4;
    SoundPiece SF5;
    SoundPiece SF6;
    char16_t SoundPath[kSoundPathUnits];
    char16_t SoundsExtention[kSoundsExtentionUnits];
};

extern ResidentState resident;

// A switch is on at exactly 1.
inline bool IsOn(int32_t setting_switch) { return setting_switch == 1; }

int32_t main();
int32_t NewKey(int32_t key, int32_t unused, int32_t mode);
void GetTime();
void onTimer(uint16_t *timer, void *user);
int32_t CheckBook(const char *name);
void RefreshCameraHold();
void elf_exit();
void kill_data(void *block, void (*release)(void *));

}  // namespace zandelorix

// First byte of the module image, where kill_data lies; the link provides it.
extern "C" __attribute__((visibility("hidden"))) char ELF_BEGIN[];
