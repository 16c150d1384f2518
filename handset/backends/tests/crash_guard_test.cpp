// Whose code a crash was: the handset's own, a service's the module
// called, or the module's; a crash outside any call into the module is
// never the module's. In-process by death tests, and through the handset
// with native modules that crash.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "handset/backends/crash_guard.h"
#include "testing/handset_runner.h"

namespace handset {
namespace {

// In the first page, which is never mapped; read at run time, so that the
// compiler knows nothing of it.
volatile uintptr_t g_unmapped = 64;
void WriteToUnmappedPage() { *reinterpret_cast<volatile int *>(g_unmapped) = 1; }
// A crash signal that no fault gave, with no instruction to blame.
void RaiseBusError() { raise(SIGBUS); }

TEST(CrashGuardDeathTest, SaysWhoseCodeCrashed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *name;
        bool in_module_call;
        void (*crash)();
        const char *words;
    } kCases[] = {
        {"the handset's code between module calls", false, WriteToUnmappedPage,
         ": the handset crashed in its own code \\(SIGSEGV\\); the module is not at fault\n"},
        {"the handset's code in a module call", true, WriteToUnmappedPage,
         ": the handset crashed in a service the module called \\(SIGSEGV\\); the module may "
         "have given it a bad address\n"},
        {"a signal sent between module calls", false, RaiseBusError,
         ": the handset crashed in its own code \\(SIGBUS\\)"},
        {"a signal sent in a module call", true, RaiseBusError,
         ": the module crashed \\(SIGBUS\\)\n"},
    };
    for (const auto &c : kCases) {
        EXPECT_EXIT(
            {
                InstallCrashGuard();
                std::optional<ModuleCodeRuns> running;
                if (c.in_module_call) running.emplace();
                c.crash();
            },
            ::testing::ExitedWithCode(1), c.words)
            << c.name;
    }
}

// Through the handset, as a user meets it. Sanitizer builds leave crashes
// to the sanitizer's own report.
TEST(CrashGuardTest, TheHandsetNamesTheNativeModuleOrItsOwnService) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reports crashes itself";
#endif
    harness::TempDir dir;
    harness::WriteFile(dir / "Zandelorix.ini", "[PlayKey] PLAY\n");
    const struct {
        const char *module;
        const char *words;
    } kCases[] = {
        {ZX_CRASHING_MODULE, "handset: the module crashed (SIGSEGV)\n"},
        {ZX_CRASHING_SERVICE_MODULE,
         "handset: the handset crashed in a service the module called (SIGSEGV); the module "
         "may have given it a bad address\n"},
    };
    for (const auto &c : kCases) {
        harness::RunResult run = harness::RunHandset(
            {"--virtual", "--for", "5s", "--audio", "null", "--config-dir", dir.path(), c.module});
        EXPECT_EQ(run.exit_code, 1) << c.module << ": " << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << c.module << ": " << run.err;
    }
}

}  // namespace
}  // namespace handset
