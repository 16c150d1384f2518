// Every service of the list, called by a module built for the host and for
// the handset's ARM CPU with values that tell each argument apart
// (sentinel_module.cpp): the handset must receive each value as the
// argument it was passed as, and each result must come back to the module.
// What the handset received is read from its trace, line by line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "handset/backends/arm/arm_module.h"
#include "handset/backends/native/native_loader.h"
#include "handset/backends/tests/sentinels.h"
#include "platform/service_list.h"

namespace handset {
namespace {

using sentinel::Value;

// The handset's clock starts 38698 seconds after midnight, which is 10:44:58. ExpectedTrace
// repeats this time as text in the ReadDateTime line and as 104458 in the Pause after it, so the
// three must change together.
constexpr int64_t kStart = (10 * 3600 + 44 * 60 + 58) * kMsPerSecond;
// One line, "[Probe] seen" with its line feed: 13 bytes. That is below the 61 bytes FileRead may
// write, so a single read takes the file whole.
const char kConfig[] = SENTINEL_KEY " " SENTINEL_VALUE "\n";

// Decimal(0x105, 1) turns 0x50010501 into "1342244097".
std::string Decimal(uint32_t number, uint32_t position) {
    return std::to_string(Value(number, position));
}
// The cast gives %x the unsigned value it needs. Value(0x104, 1) becomes "0x50010401", ten
// characters, so 16 bytes are enough.
std::string Hexadecimal(uint32_t number, uint32_t position) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", uint32_t(Value(number, position)));
    return text;
}
// Adds the quotes and escapes nothing, so it suits plain texts such as the folder's path and the
// formatted text.
std::string Q(const std::string &text) { return "\"" + text + "\""; }

// The service lines the sentinel module's main must leave, in order.
std::vector<std::string> ExpectedTrace(const std::string &dir, const CalendarTime &t) {
    // "1342248196|ls 0x115": 10 + 1 + 8 = 19 characters, well inside the 43 units of the target.
    // The Pause after FormatWide must therefore carry 19.
    const std::string formatted = Decimal(0x115, 4) + "|" SENTINEL_FORMAT_TEXT;
    // One less than sizeof, which counts the literal's closing NUL; the file does not hold that
    // byte.
    const std::string size = std::to_string(sizeof kConfig - 1);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d 10:44:58", t.year, t.month, t.day);
    // A Pause that follows a call carries that call's result back: "FileRead(1, #1, 61) -> 13" is
    // followed by Pause(13), and a null result by Pause(0). The order counts, because the test
    // compares line by line, and block numbers such as #1 and handle 1 depend on the calls before
    // them.
    return {
        "0x105 FolderPath(" + Decimal(0x105, 1) + ") -> \"\" (no such folder)",
        "0x185 Pause(0)",
        "0x105 FolderPath(22) -> " + Q(dir),
        // Memory
        "0x103 MemAlloc(64) -> #1",
        "0x103 MemAlloc(" + Decimal(0x103, 1) + ") -> null",
        "0x185 Pause(0)",
        "0x104 MemFree(" + Hexadecimal(0x104, 1) + ") -> bad free",
        // Files
        "0x116 FileOpen(\"" SENTINEL_OPEN_FOLDER "\", \"" SENTINEL_OPEN_NAME "\", " +
            Decimal(0x116, 3) + ", " + Hexadecimal(0x116, 4) + ", " + Decimal(0x116, 5) +
            ") -> -1 (No such file or directory)",
        "0x185 Pause(-1)",
        "0x117 FileClose(" + Decimal(0x117, 1) + ") -> -1 (bad handle)",
        "0x185 Pause(-1)",
        "0x118 FileRead(" + Decimal(0x118, 1) + ", #1, 61) -> -1 (bad handle)",
        "0x185 Pause(-1)",
        "0x116 FileOpen(" + Q(dir) + ", \"" SENTINEL_CONFIG_NAME "\", 1, 0x180, 0) -> 1",
        "0x118 FileRead(1, #1, 61) -> " + size,
        "0x185 Pause(" + size + ")",
        "0x117 FileClose(1) -> 0",
        "0x185 Pause(0)",
        "0x11c FileStatus(" + Q(dir) + ", \"" SENTINEL_CONFIG_NAME "\") -> 0 (size " + size + ")",
        "0x185 Pause(0)",
        "0x185 Pause(" + size + ")",
        // Key hook, deferred call, timers, requests
        "0x107 SetKeyHook(ProbeKeyHook, " + Decimal(0x107, 2) + ")",
        "0x108 RunDeferred(ProbeDeferred)",
        "0x128 TimerRestart(timer " + std::to_string(sentinel::TimerId(0x128)) + ", " +
            Decimal(0x128, 2) + ", ProbeTimerRestarted, " + Hexadecimal(0x128, 4) +
            ") -> -1 (no such timer)",
        "0x185 Pause(-1)",
        "0x129 TimerStart(" + Decimal(0x129, 1) + ", ProbeTimerStarted, " + Hexadecimal(0x129, 3) +
            ") -> 1",
        "0x185 Pause(1)",
        "0x12a TimerStop(timer " + std::to_string(sentinel::TimerId(0x12a)) + ") -> no such timer",
        "0x143 ExitRequest143(" + Hexadecimal(0x143, 1) + ")",
        "0x178 ExitRequest178(" + Hexadecimal(0x178, 1) + ")",
        // Texts
        "0x115 FormatWide(43, \"" SENTINEL_FORMAT "\", " + Decimal(0x115, 4) +
            ", \"" SENTINEL_FORMAT_TEXT "\") -> " + Q(formatted),
        "0x185 Pause(" + std::to_string(formatted.size()) + ")",
        "0x158 WideFromText(\"" SENTINEL_WIDE_SOURCE "\")",
        "0x1b2 PlaySound(\"" SENTINEL_SOUND_FOLDER "\", \"" SENTINEL_WIDE_SOURCE "\")",
        "0x1b2 PlaySound(" + Q(formatted) + ", \"" SENTINEL_WIDE_SOURCE "\")",
        "0x159 TextCompare(\"" SENTINEL_COMPARE_A "\", \"" SENTINEL_COMPARE_B "\") -> -1",
        "0x185 Pause(-1)",
        "0x15e TextFromWide(\"" SENTINEL_NARROW_SOURCE "\", 9) -> \"" SENTINEL_NARROWED "\"",
        "0x159 TextCompare(\"" SENTINEL_NARROWED "\", \"" SENTINEL_NARROWED "\") -> 0",
        "0x185 Pause(0)",
        "0x175 ConfigLookup(#1, \"" SENTINEL_KEY "\", " + Decimal(0x175, 3) +
            ") -> #2 \"" SENTINEL_VALUE "\"",
        "0x159 TextCompare(\"" SENTINEL_VALUE "\", \"" SENTINEL_VALUE "\") -> 0",
        "0x185 Pause(0)",
        "0x104 MemFree(#2)",
        "0x104 MemFree(#1)",
        // Clock, sound, applications, silent mode
        "0x16e ReadDateTime(" + Decimal(0x16e, 1) + ") -> " + date,
        "0x185 Pause(104458)",
        "0x185 Pause(" + Decimal(0x185, 1) + ")",
        "0x1f3 AppCount() -> 2",
        "0x185 Pause(2)",
        "0x1f4 AppAt(" + Decimal(0x1f4, 1) + ") -> null (no such application)",
        "0x185 Pause(0)",
        "0x1f4 AppAt(1) -> \"CameraBook\"",
        "0x1ad ListItem(books of \"CameraBook\", " + Decimal(0x1ad, 2) + ") -> null (no such book)",
        "0x185 Pause(0)",
        "0x1ad ListItem(books of \"CameraBook\", 0) -> book with 1 item",
        "0x185 Pause(1)",
        "0x15e TextFromWide(\"CameraBook\", 16) -> \"CameraBook\"",
        "0x159 TextCompare(\"CameraBook\", \"CameraBook\") -> 0",
        "0x185 Pause(0)",
        "0x201 SilentModeQuery(" + Decimal(0x201, 1) + ", " + Decimal(0x201, 2) +
            ") -> 0 (silent 1)",
        "0x185 Pause(0)",
        "0x185 Pause(1)",
    };
}

// The text of each service line of a trace ("0x105 FolderPath(22) -> ..."),
// without the time.
std::vector<std::string> ServiceLines(const std::string &trace) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // The time takes the first 13 characters, so a service line has its "0x" at index 13.
        // Warnings in the same trace have other text there and are left out. The size test comes
        // first because compare throws when the position lies past the end of the line.
        if (line.size() > 13 && line.compare(13, 2, "0x") == 0) lines.push_back(line.substr(13));
    }
    return lines;
}

// A temporary folder holding the probe's configuration file, removed with its contents when the
// object goes. It has to outlive the handset that is given its path.
class ConfigFolder {
public:
    ConfigFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zx-sentinel-XXXXXX";
        path_ = mkdtemp(pattern);
        // The stream is a temporary: it is closed at the end of this statement, so the text is on
        // disk before a module opens the file.
        std::ofstream(path_ + "/" SENTINEL_CONFIG_NAME) << kConfig;
    }
    ~ConfigFolder() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct Backend {
    const char *name;
    const char *module;  // empty: not built
};
// Test names show the case's name, not the bytes of the struct.
void PrintTo(const Backend &c, std::ostream *out) { *out << c.name; }

class ServiceSentinels : public ::testing::TestWithParam<Backend> {};

TEST_P(ServiceSentinels, ArriveAsTheirArgumentAndTheirResultsComeBack) {
    const Backend &backend = GetParam();
    // An empty path is what ZX_SENTINEL_ARM_MODULE falls back to when the build defines none; the
    // case is then skipped instead of failing.
    if (backend.module[0] == '\0') GTEST_SKIP() << "no ARM cross-compiler: no image";
    ConfigFolder folder;
    char *text = nullptr;
    size_t size = 0;
    // text and size are sure to describe the whole trace only once the stream is flushed or
    // closed, so they are read after fclose below.
    std::FILE *out = open_memstream(&text, &size);
    std::vector<std::string> faults;
    // Declared outside the block, like faults, because both are needed after the clock and the
    // module are gone.
    CalendarTime today{};
    {
        // The order of declaration matters: locals are destroyed in reverse, so the module goes
        // before the handset it was loaded with, and the handset before the sounds, trace and
        // clock it was given. The whole block ends before the stream is closed.
        HandsetClock clock(kStart, true);
        today = clock.CalendarAt(kStart);
        Trace trace(out);
        Warn warn = [&](const std::string &line) { trace.Line(clock.Now(), "warning: " + line); };
        std::string error;
        SoundQueue sounds(OpenAudioOutput("null", warn, error), warn);
        Handset handset(clock, trace, sounds, {folder.path(), true, true}, warn);
        std::unique_ptr<ModuleBackend> module;
        if (arm::IsArmImageFile(backend.module)) {
            auto loaded = arm::ArmModule::Load(backend.module, handset, error);
            // Set while the pointer still has the ARM type, before it is moved into the common
            // base pointer. A failed load leaves it null, which the assertion below reports with
            // the loader's error.
            if (loaded) loaded->SetFaultHandler([&](const std::string &f) { faults.push_back(f); });
            module = std::move(loaded);
        } else {
            module = NativeModule::Load(backend.module, handset, error);
        }
        ASSERT_NE(module, nullptr) << error;
        // main's own result is a marker too: Value(0x8000, 1) is 0x50800001, and no service in the
        // table has the number 0x8000.
        EXPECT_EQ(module->CallMain(), Value(0x8000, 1));
        module->Unload();
        trace.Flush();
    }
    std::fclose(out);
    std::string trace(text, size);
    // open_memstream allocates the buffer and leaves it to the caller to free; the string above
    // has already copied it.
    std::free(text);
    // GoogleTest evaluates the streamed message only on failure, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(faults.empty()) << faults.front();

    std::vector<std::string> want = ExpectedTrace(folder.path(), today);
    std::vector<std::string> got = ServiceLines(trace);
    // Runs to the longer of the two lists, so a missing line shows as "(no line)" and a surplus
    // one as "(none)". EXPECT_EQ lets the loop go on after a difference.
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "(no line)", i < want.size() ? want[i] : "(none)")
            << "service line " << i + 1 << " of the " << backend.name << " backend";
    }
}

#ifndef ZX_SENTINEL_ARM_MODULE
#define ZX_SENTINEL_ARM_MODULE ""
#endif
// The last argument names the cases, and GoogleTest accepts only letters, digits and underscores
// there, so a Backend's name must keep to them.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceSentinels,
                         ::testing::Values(Backend{"native", ZX_SENTINEL_NATIVE_MODULE},
                                           Backend{"ARM", ZX_SENTINEL_ARM_MODULE}),
                         [](const auto &info) { return std::string(info.param.name); });

// The table above calls every service of the list.
TEST(ServiceSentinelTable, CoversEveryService) {
    // No module runs here. Only the text before the first parenthesis is kept, such as "0x105
    // FolderPath", so the folder and the empty date passed in make no difference, and the set
    // folds repeated calls into one entry.
    std::set<std::string> called;
    for (const std::string &line : ExpectedTrace("/dir", CalendarTime{})) {
        called.insert(line.substr(0, line.find('(')));
    }
    char prefix[64];
#define ZX_EXPECT_CALLED(number, Name, Result, Parameters)          \
    std::snprintf(prefix, sizeof prefix, "0x%x %s", number, #Name); \
    EXPECT_EQ(called.count(prefix), 1u) << prefix << " is never called";
    // The list expands the macro once per service, which finds services the table lacks. The count
    // of 26 below covers the other direction: a table entry that is not in the list would raise
    // it.
    ZANDELORIX_SERVICES(ZX_EXPECT_CALLED)
#undef ZX_EXPECT_CALLED
    EXPECT_EQ(called.size(), size_t{26});
}

}  // namespace
}  // namespace handset
