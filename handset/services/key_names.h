// The handset's key codes and event modes: the values the loader puts into
// the module's platform constants and the key hook receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handset {

struct KeyNameEntry {
    const char *name;  // as a configuration or a script names it
    int32_t number;    // platform constant number
    int32_t value;     // the handset's code for that key or mode
    bool is_mode;      // an event mode (KBD_*) rather than a key (KEY_*)
};

// The 26 entries, in the order of the key-name table.
constexpr int kKeyNameCount = 26;
const KeyNameEntry (&KeyNameTable())[kKeyNameCount];

// The handset's value for a platform constant number; nullopt for a number
// the handset does not know.
std::optional<int32_t> PlatformConstantValue(int32_t number);

// The value a name stands for, or nullopt when it is no name of the table.
std::optional<int32_t> KeyValueByName(std::string_view name);

// A key or mode as text for traces: its name when the table has one of that
// kind, else the code in hexadecimal ("0x3b").
std::string DescribeKey(int32_t code);
std::string DescribeMode(int32_t code);

}  // namespace handset
