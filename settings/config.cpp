// Loading the settings from Zandelorix.ini.
#include <stddef.h>

#include "../core/resident.h"
#include "../platform/services.h"
#include "config.h"

namespace zandelorix {

constexpr int32_t kConfigFolder = 22;
static const char16_t kConfigFileName[] = u"Zandelorix.ini";

enum class ValueForm : uint8_t { kKey, kDecimal, kSwitch, kPath, kExtension };

// A key and the setting it gives, named by its place in the resident state
// (a small offset rather than an address keeps the table small).
struct ConfigKey {
    const char *key_text;
    uint16_t field;
    ValueForm form;
};

#define ZX_FIELD(name) static_cast<uint16_t>(offsetof(ResidentState, name))

// Looked up in this order, whatever the order in the file.
static const ConfigKey kConfigKeys[] = {
    {"[PlayKey]", ZX_FIELD(PlayKey), ValueForm::kKey},
    {"[PlayKeyMode]", ZX_FIELD(PlayKeyMode), ValueForm::kKey},
    {"[ExitKey]", ZX_FIELD(ExitKey), ValueForm::kKey},
    {"[ExitKeyMode]", ZX_FIELD(ExitKeyMode), ValueForm::kKey},
    {"[SoundPath]", ZX_FIELD(SoundPath), ValueForm::kPath},
    {"[SoundsExtention]", ZX_FIELD(SoundsExtention), ValueForm::kExtension},
    {"[AutoPlayTime]", ZX_FIELD(AutoPlayTime), ValueForm::kDecimal},
    {"[DelayTime]", ZX_FIELD(DelayTime), ValueForm::kDecimal},
    {"[CheckNoSoundAutoPlay]", ZX_FIELD(CheckNoSoundAutoPlay),
     ValueForm::kSwitch},
    {"[CheckNoSound]", ZX_FIELD(CheckNoSound), ValueForm::kSwitch},
    {"[CheckCameraBook]", ZX_FIELD(CheckCameraBook), ValueForm::kSwitch},
};

#undef ZX_FIELD

template <typename Field>
static Field *SettingOf(const ConfigKey &key) {
    return reinterpret_cast<Field *>(reinterpret_cast<char *>(&resident) +
                                     key.field);
}

// Whether `text` has fewer than `limit` bytes. WideFromText makes one unit
// of each byte at most and takes no bound, so this keeps the copy inside.
static bool IsShorterThan(const char *text, int32_t limit) {
    for (int32_t n = 0; n < limit; ++n) {
        if (text[n] == '\0') return true;
    }
    return false;
}

// A text too long for its setting is not taken: a cut folder or extension
// would name files that are not the ones meant.
static void CopyIfItFits(char16_t *setting, int32_t units, const char *value) {
    if (IsShorterThan(value, units)) WideFromText(setting, value);
}

static void ApplyValue(const ConfigKey &key, const char *value) {
    switch (key.form) {
        case ValueForm::kKey: *SettingOf<int32_t>(key) = Char2Key(value); break;
        case ValueForm::kDecimal:
            *SettingOf<int32_t>(key) = char2int(value);
            break;
        case ValueForm::kSwitch:
            *SettingOf<int32_t>(key) = onoff2int(value);
            break;
        case ValueForm::kPath:
            CopyIfItFits(SettingOf<char16_t>(key), kSoundPathUnits, value);
            break;
        case ValueForm::kExtension:
            CopyIfItFits(SettingOf<char16_t>(key), kSoundsExtentionUnits,
                         value);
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
    int32_t handle =
        FileOpen(FolderPath(kConfigFolder), kConfigFileName, 1, 0x180, 0);
    if (handle < 0) return;
    FileStatusRecord status;
    if (FileStatus(FolderPath(kConfigFolder), kConfigFileName, &status) == 0) {
        ReadAndApply(handle, status.size);
    }
    FileClose(handle);
}

}  // namespace zandelorix
