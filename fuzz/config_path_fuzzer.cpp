// Arbitrary bytes as Zandelorix.ini, end to end: the module's get_ini_key
// over the handset's own services (files in folder 22, MemAlloc, MemFree,
// ConfigLookup, WideFromText, TextCompare), the service table forwarding
// to a Handset as the native loader does.
//
// Afterwards the handset holds no block and no open file and saw no bad
// free; the resident state holds exactly the eleven settings that the
// handset's lookup and the parsers give, every other byte zero, so nothing
// was written past SoundPath or SoundsExtention. The same file is loaded
// again with FileStatus failing, with MemAlloc giving nothing and with a
// short FileRead: the module keeps its defaults, or reads what came.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "handset/services/clock.h"
#include "handset/services/config_lookup.h"
#include "handset/services/handset.h"
#include "handset/services/key_names.h"
#include "settings/config.h"
#include "fuzz/fuzz_platform.h"

using namespace zandelorix;

namespace {

enum class Fault { kNone, kStatusFails, kAllocGivesNothing, kShortRead };

handset::Handset *g_handset = nullptr;
Fault g_fault = Fault::kNone;
std::string g_warnings;

// --- The service table: each entry hands the call to the handset ---------

void *FwdMemAlloc(uint32_t size) {
    if (g_fault == Fault::kAllocGivesNothing) return nullptr;
    return g_handset->MemAlloc(size);
}
void FwdMemFree(void *block) { g_handset->MemFree(block); }
const char16_t *FwdFolderPath(int32_t folder) { return g_handset->FolderPath(folder); }
int32_t FwdFileOpen(const char16_t *folder, const char16_t *name, int32_t flags,
                    int32_t mode, int32_t reserved) {
    return g_handset->FileOpen(folder, name, flags, mode, reserved);
}
int32_t FwdFileClose(int32_t handle) { return g_handset->FileClose(handle); }
int32_t FwdFileRead(int32_t handle, void *buffer, uint32_t count) {
    if (g_fault == Fault::kShortRead) count /= 2;
    return g_handset->FileRead(handle, buffer, count);
}
int32_t FwdFileStatus(const char16_t *folder, const char16_t *name,
                      FileStatusRecord *status) {
    if (g_fault == Fault::kStatusFails) return -1;
    return g_handset->FileStatus(folder, name, status);
}
char16_t *FwdWideFromText(char16_t *target, const char *text) {
    // The copy may fill the setting, terminator included, and no more.
    size_t units = target == resident.SoundPath ? kSoundPathUnits
                   : target == resident.SoundsExtention ? kSoundsExtentionUnits
                                                        : 0;
    FUZZ_CHECK(units != 0, "WideFromText into something not a wide setting");
    FUZZ_CHECK(std::strlen(text) < units, "WideFromText of %zu bytes into %zu units",
               std::strlen(text), units);
    return g_handset->WideFromText(target, text);
}
int32_t FwdTextCompare(const char *a, const char *b) { return g_handset->TextCompare(a, b); }
char *FwdConfigLookup(const char *text, const char *key, int32_t selector) {
    return g_handset->ConfigLookup(text, key, selector);
}

Service g_table[kServiceTableSize];

template <typename F>
void Put(ServiceNumber number, F routine) {
    g_table[number] = reinterpret_cast<Service>(routine);
}

void InstallTable() {
    Put(kMemAlloc, FwdMemAlloc);
    Put(kMemFree, FwdMemFree);
    Put(kFolderPath, FwdFolderPath);
    Put(kFileOpen, FwdFileOpen);
    Put(kFileClose, FwdFileClose);
    Put(kFileRead, FwdFileRead);
    Put(kFileStatus, FwdFileStatus);
    Put(kWideFromText, FwdWideFromText);
    Put(kTextCompare, FwdTextCompare);
    Put(kConfigLookup, FwdConfigLookup);
    zandelorix_module.services = g_table;
    for (PlatformConstant &slot : platform_constants) {
        slot.value = *handset::PlatformConstantValue(slot.number);
    }
}

// --- Folder 22 ---------------------------------------------------------

std::string g_folder;

void RemoveFolder() {
    if (g_folder.empty()) return;
    unlink((g_folder + "/Zandelorix.ini").c_str());
    rmdir(g_folder.c_str());
}

const std::string &Folder() {
    if (g_folder.empty()) {
        char pattern[] = "/tmp/zx-fuzz-config-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "cannot make a folder in /tmp");
        g_folder = pattern;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

void WriteConfig(const uint8_t *data, size_t size) {
    std::string path = Folder() + "/Zandelorix.ini";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write %s", path.c_str());
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0, "cannot write %s", path.c_str());
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// --- What the settings must be -------------------------------------------

// The resident state a load of `text` gives: the eleven settings from the
// handset's lookup through their parsers, everything else zero.
ResidentState Expected(const std::string &text) {
    ResidentState want;
    std::memset(&want, 0, sizeof want);
    // What the module needs of every value: not empty (an empty one counts
    // as absent) and within its line. Blanks inside double quotes are kept:
    // quoting is how a value keeps them.
    auto value = [&](const char *key) {
        std::optional<std::string> v = handset::ConfigLookup(text, key);
        if (v) {
            FUZZ_CHECK(!v->empty(), "%s: an empty value", key);
            FUZZ_CHECK(v->find('\n') == std::string::npos, "%s: a line end inside", key);
        }
        return v;
    };
    auto key_setting = [&](const char *key, int32_t &setting) {
        if (auto v = value(key)) {
            auto named = handset::KeyValueByName(*v);
            setting = named ? *named : h2i(v->c_str());
        }
    };
    auto wide_setting = [&](const char *key, char16_t *setting, size_t units) {
        // Too long a value is not taken (the module's choice).
        if (auto v = value(key); v && v->size() < units) {
            for (size_t i = 0; i < v->size(); ++i)
                setting[i] = static_cast<unsigned char>((*v)[i]);
        }
    };
    auto decimal = [&](const char *key, int32_t &setting) {
        if (auto v = value(key)) setting = char2int(v->c_str());
    };
    auto on_off = [&](const char *key, int32_t &setting) {
        if (auto v = value(key)) setting = *v == "on" ? 1 : 0;
    };
    key_setting("[PlayKey]", want.PlayKey);
    key_setting("[PlayKeyMode]", want.PlayKeyMode);
    key_setting("[ExitKey]", want.ExitKey);
    key_setting("[ExitKeyMode]", want.ExitKeyMode);
    wide_setting("[SoundPath]", want.SoundPath, kSoundPathUnits);
    wide_setting("[SoundsExtention]", want.SoundsExtention, kSoundsExtentionUnits);
    decimal("[AutoPlayTime]", want.AutoPlayTime);
    decimal("[DelayTime]", want.DelayTime);
    on_off("[CheckNoSoundAutoPlay]", want.CheckNoSoundAutoPlay);
    on_off("[CheckNoSound]", want.CheckNoSound);
    on_off("[CheckCameraBook]", want.CheckCameraBook);
    return want;
}

const char *FaultName(Fault fault) {
    switch (fault) {
        case Fault::kNone: return "no fault";
        case Fault::kStatusFails: return "FileStatus failing";
        case Fault::kAllocGivesNothing: return "MemAlloc giving nothing";
        case Fault::kShortRead: return "a short FileRead";
    }
    return "?";
}

void Load(Fault fault, const ResidentState &want) {
    static handset::HandsetClock clock(10 * 3600 * 1000, true);
    static handset::Trace trace;
    static handset::SoundQueue sounds(nullptr, nullptr);
    handset::HandsetSettings settings;
    settings.config_dir = Folder();
    handset::Handset phone(clock, trace, sounds, settings,
                           [](const std::string &text) { g_warnings += text + "\n"; });
    g_handset = &phone;
    g_fault = fault;
    g_warnings.clear();
    std::memset(&resident, 0, sizeof resident);

    get_ini_key();

    handset::Leftovers left = phone.LeftBehind();
    FUZZ_CHECK(left.Nothing(), "with %s: %s", FaultName(fault), left.Describe().c_str());
    FUZZ_CHECK(g_warnings.empty(), "with %s, the handset warned: %s", FaultName(fault),
               g_warnings.c_str());
    FUZZ_CHECK(std::memcmp(&resident, &want, sizeof want) == 0,
               "with %s, the resident state differs from the settings expected "
               "(PlayKey %d/%d, AutoPlayTime %d/%d, DelayTime %d/%d)",
               FaultName(fault), resident.PlayKey, want.PlayKey, resident.AutoPlayTime,
               want.AutoPlayTime, resident.DelayTime, want.DelayTime);
    g_handset = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InstallTable();
    WriteConfig(data, size);
    // The module's configuration text ends at the first NUL byte.
    std::string text = fuzzplat::TextOf(data, size);
    Load(Fault::kNone, Expected(text));
    ResidentState defaults;
    std::memset(&defaults, 0, sizeof defaults);
    Load(Fault::kStatusFails, defaults);
    Load(Fault::kAllocGivesNothing, defaults);
    Load(Fault::kShortRead, Expected(fuzzplat::TextOf(data, size / 2)));
    return 0;
}
