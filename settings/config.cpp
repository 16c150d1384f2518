// Loading the settings from Zandelorix.ini.
#include "../core/resident.h"
#include "../platform/services.h"
#include "config.h"

namespace zandelorix {

constexpr int32_t kConfigFolder = 22;
static const char16_t kConfigFileName[] = u"Zandelorix.ini";

enum class ValueForm { kKey, kDecimal, kSwitch, kWideText };

struct ConfigKey {
    const char *key_text;
    ValueForm form;
    int32_t *number;      // for parsed settings
    char16_t *wide;       // for copied settings
    int32_t wide_units;   // capacity of `wide`, terminator included
};

// Looked up in this order, whatever the order in the file.
static const ConfigKey kConfigKeys[] = {
    {"[PlayKey]", ValueForm::kKey, &resident.PlayKey, nullptr, 0},
    {"[PlayKeyMode]", ValueForm::kKey, &resident.PlayKeyMode, nullptr, 0},
    {"[ExitKey]", ValueForm::kKey, &resident.ExitKey, nullptr, 0},
    {"[ExitKeyMode]", ValueForm::kKey, &resident.ExitKeyMode, nullptr, 0},
    {"[SoundPath]", ValueForm::kWideText, nullptr, resident.SoundPath,
     kSoundPathUnits},
    {"[SoundsExtention]", ValueForm::kWideText, nullptr,
     resident.SoundsExtention, kSoundsExtentionUnits},
    {"[AutoPlayTime]", ValueForm::kDecimal, &resident.AutoPlayTime, nullptr, 0},
    {"[DelayTime]", ValueForm::kDecimal, &resident.DelayTime, nullptr, 0},
    {"[CheckNoSoundAutoPlay]", ValueForm::kSwitch,
     &resident.CheckNoSoundAutoPlay, nullptr, 0},
    {"[CheckNoSound]", ValueForm::kSwitch, &resident.CheckNoSound, nullptr, 0},
    {"[CheckCameraBook]", ValueForm::kSwitch, &resident.CheckCameraBook,
     nullptr, 0},
};

// Whether `text` has fewer than `limit` bytes. WideFromText makes one unit
// of each byte at most and takes no bound, so this keeps the copy inside.
static bool IsShorterThan(const char *text, int32_t limit) {
    for (int32_t n = 0; n < limit; ++n) {
        if (text[n] == '\0') return true;
    }
    return false;
}

static void ApplyValue(const ConfigKey &key, const char *value) {
    switch (key.form) {
        case ValueForm::kKey:
            *key.number = Char2Key(value);
            break;
        case ValueForm::kDecimal:
            *key.number = char2int(value);
            break;
        case ValueForm::kSwitch:
            *key.number = onoff2int(value);
            break;
        case ValueForm::kWideText:
            // A value too long for the setting is not taken: a cut folder
            // or extension would name files that are not the ones meant.
            if (IsShorterThan(value, key.wide_units)) {
                WideFromText(key.wide, value);
            }
            break;
    }
}

static void ApplyConfigText(const char *text) {
    for (const ConfigKey &key : kConfigKeys) {
        char *value = ConfigLookup(text, key.key_text, 0);
        if (value == nullptr) continue;
        ApplyValue(key, value);
        MemFree(value);
    }
}

// Reads the open file whole and applies it. A size that leaves no room for
// the terminator, or a block the platform cannot give, keeps the defaults.
static void ReadAndApply(int32_t handle, uint32_t size) {
    if (size == 0xFFFFFFFFu) return;
    char *text = static_cast<char *>(MemAlloc(size + 1u));
    if (text == nullptr) return;
    int32_t got = FileRead(handle, text, size);
    // A short or failed read ends the text after the bytes that came.
    uint32_t length = got < 0 ? 0u : static_cast<uint32_t>(got);
    if (length > size) length = size;
    text[length] = '\0';
    ApplyConfigText(text);
    MemFree(text);
}

void get_ini_key() {
    int32_t handle = FileOpen(FolderPath(kConfigFolder), kConfigFileName, 1,
                              0x180, 0);
    if (handle < 0) return;
    FileStatusRecord status;
    if (FileStatus(FolderPath(kConfigFolder), kConfigFileName, &status) == 0) {
        ReadAndApply(handle, status.size);
    }
    FileClose(handle);
}

}  // namespace zandelorix
