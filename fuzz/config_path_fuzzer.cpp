// Arbitrary bytes as Zandelorix.ini, end to end: the module's get_ini_key
// over the handset's own services (files in folder 22, MemAlloc, MemFree,
// ConfigLookup, WideFromText, TextCompare), through the native loader's
// own service table.
//
// Afterwards the handset holds no block and no open file and saw no bad
// free; the resident state holds exactly the eleven settings that the
// handset's lookup and the parsers give, every other byte zero, so nothing
// was written past SoundPath or SoundsExtention. The same file is loaded
// again under each fault of the handset's fault plan (FileStatus failing,
// MemAlloc giving nothing, a short FileRead): the module keeps its
// defaults, or reads what came.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "handset/backends/loading.h"
#include "handset/backends/native/native_loader.h"
#include "handset/services/clock.h"
#include "handset/services/config_lookup.h"
#include "handset/services/handset.h"
#include "handset/services/key_names.h"
#include "settings/config.h"
#include "fuzz/fuzz_support.h"

using namespace zandelorix;

namespace {

std::string g_warnings;

// --- The service table: the native loader's, WideFromText checked --------

const Service *g_native = nullptr;
Service g_table[kServiceTableSize];

char16_t *CheckedWideFromText(char16_t *target, const char *text) {
    // The copy may fill the setting, terminator included, and no more.
    size_t units = target == resident.SoundPath         ? kSoundPathUnits
                   : target == resident.SoundsExtention ? kSoundsExtentionUnits
                                                        : 0;
    FUZZ_CHECK(units != 0, "WideFromText into something not a wide setting");
    FUZZ_CHECK(std::strlen(text) < units, "WideFromText of %zu bytes into %zu units",
               std::strlen(text), units);
    return reinterpret_cast<sig::WideFromText>(g_native[kWideFromText])(target, text);
}

// Puts the table in the module's service slot and fills its platform
// constants, as the native loader does for a module it opens.
void InstallTable(handset::Handset &phone) {
    g_native = handset::ServeNatively(&phone);
    std::copy(g_native, g_native + kServiceTableSize, g_table);
    g_table[kWideFromText] = reinterpret_cast<Service>(CheckedWideFromText);
    zandelorix_module.services = g_table;
    handset::FillPlatformConstants(
        phone, kPlatformConstantCount,
        [](uint32_t slot) { return platform_constants[slot].number; },
        [](uint32_t slot, int32_t value) { platform_constants[slot].value = value; });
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
            for (size_t i = 0; i < v->size(); ++i) setting[i] = static_cast<unsigned char>((*v)[i]);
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

// "no fault", "mem-alloc-fails", ...
std::string Named(const handset::FaultPlan &faults) {
    std::string text = handset::FaultPlanText(faults);
    return text.empty() ? "no fault" : text;
}

void Load(const handset::FaultPlan &faults, const ResidentState &want) {
    static handset::HandsetClock clock(10 * 3600 * 1000, true);
    static handset::Trace trace;
    static handset::SoundQueue sounds(nullptr, nullptr);
    handset::HandsetSettings settings(Folder());
    settings.faults = faults;
    handset::Handset phone(clock, trace, sounds, settings,
                           [](const std::string &text) { g_warnings += text + "\n"; });
    InstallTable(phone);
    g_warnings.clear();
    std::memset(&resident, 0, sizeof resident);

    get_ini_key();

    std::string with = Named(faults);
    handset::Leftovers left = phone.LeftBehind();
    FUZZ_CHECK(left.Nothing(), "with %s: %s", with.c_str(), left.Describe().c_str());
    FUZZ_CHECK(g_warnings.empty(), "with %s, the handset warned: %s", with.c_str(),
               g_warnings.c_str());
    FUZZ_CHECK(std::memcmp(&resident, &want, sizeof want) == 0,
               "with %s, the resident state differs from the settings expected "
               "(PlayKey %d/%d, AutoPlayTime %d/%d, DelayTime %d/%d)",
               with.c_str(), resident.PlayKey, want.PlayKey, resident.AutoPlayTime,
               want.AutoPlayTime, resident.DelayTime, want.DelayTime);
    handset::ServeNatively(nullptr);
}

handset::FaultPlan Only(bool handset::FaultPlan::*fault) {
    handset::FaultPlan plan;
    plan.*fault = true;
    return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    WriteConfig(data, size);
    // The module's configuration text ends at the first NUL byte.
    std::string text = fuzzsupport::TextOf(data, size);
    Load({}, Expected(text));
    ResidentState defaults;
    std::memset(&defaults, 0, sizeof defaults);
    Load(Only(&handset::FaultPlan::file_status_fails), defaults);
    Load(Only(&handset::FaultPlan::mem_alloc_fails), defaults);
    Load(Only(&handset::FaultPlan::file_read_short), Expected(fuzzsupport::TextOf(data, size / 2)));
    return 0;
}
