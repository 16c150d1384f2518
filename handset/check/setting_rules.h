// The rules of the configuration check for each setting alone: what the
// module makes of its value, and what in it the module reads otherwise
// than it looks.
#pragma once

#include <string>

#include "handset/check/findings.h"
#include "handset/check/module_view.h"

namespace handset {

// The setting's line: its value as written, and what the module makes of it.
SettingFindings SettingAs(const ModuleView &view, SettingKey key, std::string meaning);

// A key or an event mode: a name of the key-name table or a 0x code.
SettingFindings CheckKeySetting(const ModuleView &view, SettingKey key, bool is_mode);
// SoundPath, and the 32 recordings of the folder it names (sound_folder_rules.cpp).
SettingFindings CheckSoundFolder(const ModuleView &view, const std::string &config_dir);
SettingFindings CheckExtension(const ModuleView &view);
SettingFindings CheckAutoPlay(const ModuleView &view);
SettingFindings CheckDelay(const ModuleView &view);
SettingFindings CheckSwitch(const ModuleView &view, SettingKey key, const char *on_meaning,
                            const char *off_meaning);

}  // namespace handset
