// The ARM backend inside the handset: the image built for the handset's
// CPU against the real services, beside the native build of the same
// sources, and what only the ARM build can show (the freed image).
#include "handset/backends/arm/arm_module.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "handset/loop/event_loop.h"
#include "handset/backends/native/native_loader.h"
#include "handset/loop/script.h"
#include "handset/backends/arm/tests/in_child.h"
#include "tools/trace_compare.h"

namespace handset::arm {
namespace {

// One run to play: the configuration, the scripted events and the handset's state at the start.
// The defaults suit a short run with no configuration file.
struct Scenario {
    std::string ini;  // Zandelorix.ini; none when empty
    std::string script;
    // 10:44:58, two seconds before 10:45:00, so that even a short run crosses the minute.
    int64_t start_ms = (10 * 3600 + 44 * 60 + 58) * kMsPerSecond;
    int64_t run_ms = 60 * kMsPerSecond;
    bool silent = false;
    bool camera = false;
    // After main has returned, before anything else reaches the module.
    std::function<void(ArmModule &)> after_main;
    // The backend's own fault handling (report and exit) instead of the
    // test's record of faults.
    bool default_faults = false;
};

// What is left of a run once the handset and the module are gone. If the module fails to load,
// loop stays Stopped, so a test that expects Unloaded fails as well.
struct Outcome {
    std::string trace;
    LoopOutcome loop = LoopOutcome::Stopped;
    std::vector<std::string> faults;
};

// A temporary folder for one test's configuration, removed with its contents by the destructor. It
// must therefore outlive the runs that use it.
class ConfigFolder {
public:
    explicit ConfigFolder(const std::string &ini) {
        // A writable array, because mkdtemp replaces the six X in place.
        char pattern[] = "/tmp/zx-arm-test-XXXXXX";
        path_ = mkdtemp(pattern);
        // With an empty ini there is no file at all, not an empty one. The stream is a temporary
        // and closes at the end of the statement, so the text is written out before a module looks
        // for it.
        if (!ini.empty()) std::ofstream(path_ + "/Zandelorix.ini") << ini;
    }
    ~ConfigFolder() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Calls `then` with the ARM module when the loop reports that main has returned. A native module
// is passed as nullptr and gets no call; the module is only pointed to, not owned.
class AfterMain : public HandsetObserver {
public:
    AfterMain(ArmModule *module, std::function<void(ArmModule &)> then)
        : module_(module), then_(std::move(then)) {}
    void OnModuleStarted(int64_t, int32_t) override {
        if (module_ != nullptr && then_) then_(*module_);
    }

private:
    ArmModule *module_;
    std::function<void(ArmModule &)> then_;
};

// Runs the scenario on a virtual clock with the module at `path`; `inspect`
// sees an ARM module after the run, before it is destroyed.
Outcome RunScenario(const std::string &path, const Scenario &scenario, const ConfigFolder &folder,
                    const std::function<void(ArmModule &, Handset &)> &inspect = {}) {
    Outcome outcome;
    char *text = nullptr;
    size_t size = 0;
    // The stream allocates its own buffer; text and size can be relied on only after a flush or
    // close. The inner block makes everything that might still write to the trace go away before
    // the fclose.
    std::FILE *out = open_memstream(&text, &size);
    {
        HandsetClock clock(scenario.start_ms, true);
        Trace trace(out);
        // Warnings go into the trace under the virtual time, so they take part when two traces are
        // compared.
        Warn warn = [&](const std::string &line) { trace.Line(clock.Now(), "warning: " + line); };
        std::string error;
        SoundQueue sounds(OpenAudioOutput("null", warn, error), warn);
        Handset handset(clock, trace, sounds, {folder.path(), scenario.silent, scenario.camera},
                        warn);
        Script script;
        // EXPECT and ADD_FAILURE are used in this function because ASSERT returns without a value,
        // which a function returning an Outcome cannot do.
        EXPECT_TRUE(ParseScript(scenario.script, "scenario", script, error)) << error;
        AnchorScript(script, scenario.start_ms);

        std::unique_ptr<ModuleBackend> module;
        ArmModule *arm = nullptr;
        // The file itself decides the backend, so the same scenario can run on either build.
        if (IsArmImageFile(path)) {
            auto loaded = ArmModule::Load(path, handset, error);
            if (loaded && !scenario.default_faults) {
                loaded->SetFaultHandler(
                    [&](const std::string &fault) { outcome.faults.push_back(fault); });
            }
            // Taken before the move, which leaves `loaded` empty. The pointer stays good until
            // `module` is destroyed at the end of this block.
            arm = loaded.get();
            module = std::move(loaded);
        } else {
            module = NativeModule::Load(path, handset, error);
        }
        if (!module) {
            ADD_FAILURE() << error;
        } else {
            EventLoop loop(handset, clock, *module, trace);
            // The loop is given only the address, so the observer has to live until Run returns.
            AfterMain after_main(arm, scenario.after_main);
            loop.AddObserver(&after_main);
            loop.AddEvents(script.events);
            loop.StopAt(scenario.start_ms + scenario.run_ms);
            outcome.loop = loop.Run();
            // The last place where the module, its machine and the handset can still be looked at.
            if (arm != nullptr && inspect) inspect(*arm, handset);
        }
        trace.Flush();
    }
    // Closing settles text and size; the buffer then belongs to the caller and is released with
    // free.
    std::fclose(out);
    outcome.trace.assign(text, size);
    std::free(text);
    return outcome;
}

// With this configuration a short press of STAR speaks the time and a long press of DIEZ makes the
// module exit; the scripts below rely on both.
const char kSpeakingConfig[] =
    "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n"
    "[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n"
    "[AutoPlayTime] 1\n[DelayTime] 150\n"
    "[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n[CheckCameraBook] on\n";

// Plays one script on both builds and wants the same trace from each. The two runs share a folder,
// so that its random name cannot make them differ.
TEST(ArmModule, SpeaksAndTracesLikeTheNativeBuild) {
    Scenario scenario;
    scenario.ini = kSpeakingConfig;
    scenario.script =
        "10:44:59 key STAR SHORT_PRESS\n"
        "10:45:03 key 0x33 SHORT_PRESS\n"
        "10:45:04 camera on\n10:45:05 key STAR SHORT_PRESS\n"
        "10:45:30 camera off\n10:45:31 silent on\n10:45:32 key STAR SHORT_PRESS\n"
        "10:46:10 silent off\n10:46:20 key DIEZ LONG_PRESS\n";
    // Runs until 10:47:58. The default minute would end at 10:45:58, before the last keys at
    // 10:46:10 and 10:46:20, and the module would not unload.
    scenario.run_ms = 3 * 60 * kMsPerSecond;
    ConfigFolder folder(scenario.ini);
    Outcome native = RunScenario(ZX_NATIVE_MODULE, scenario, folder);
    Outcome arm = RunScenario(ZX_ARM_IMAGE, scenario, folder);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(arm.faults.empty()) << arm.faults.front();
    EXPECT_EQ(arm.loop, LoopOutcome::Unloaded);
    // What the run must have shown, so that equal traces mean something.
    EXPECT_NE(arm.trace.find("announce 10.wav 80.wav 40.wav 05.wav 90.wav"), std::string::npos)
        << arm.trace;
    EXPECT_NE(arm.trace.find("AppAt(1) -> \"CameraBook\""), std::string::npos);
    // The minutes of 10:45 are spoken as 40 and 5; %02d turns the 5 into the file name 05.wav.
    EXPECT_NE(arm.trace.find("FormatWide(7, \"%02d.%ls\", 5, \"wav\") -> \"05.wav\""),
              std::string::npos);
    EXPECT_NE(arm.trace.find("unloaded: nothing left behind"), std::string::npos);
    // Pointers in the trace differ between a host process and the emulated memory, so they are
    // taken out first.
    EXPECT_EQ(WithoutAddresses(arm.trace), WithoutAddresses(native.trace));
}

// The exit key comes at 10:45:10 and another key a second later. The inspection then tries to get
// into the freed image in two ways, and both must fail.
TEST(ArmModule, UnloadsWithItsImageUnmappedAndNeverEnteredAgain) {
    Scenario scenario;
    scenario.ini = kSpeakingConfig;
    scenario.script = "10:45:10 key DIEZ LONG_PRESS\n10:45:11 key STAR SHORT_PRESS\n";
    ConfigFolder folder(scenario.ini);
    Outcome outcome =
        RunScenario(ZX_ARM_IMAGE, scenario, folder, [](ArmModule &module, Handset &handset) {
            ArmMachine &machine = module.machine();
            EXPECT_TRUE(handset.Released());
            EXPECT_TRUE(module.ReleasedCleanly());
            EXPECT_TRUE(machine.released());
            EXPECT_EQ(machine.cpu().Translate(machine.base(), 1), nullptr);
            EXPECT_FALSE(machine.heap().BlockSize(machine.base()));
            // Nothing may enter the image: refused through the backend, and
            // a fault at the CPU if anything jumped there regardless.
            std::vector<std::string> faults;
            // Replaces the handler set by RunScenario, so the refusal provoked here is collected
            // locally and outcome.faults can still be checked for being empty.
            module.SetFaultHandler([&](const std::string &f) { faults.push_back(f); });
            // kill_data sits at offset 0 of the image, so the old base is its address.
            uint32_t kill_data = machine.base();
            module.CallDeferred(kill_data);
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_NE(faults[0].find("released"), std::string::npos) << faults[0];
            // Goes round the backend's own refusal to show that the pages are really unmapped: the
            // CPU itself must fault on the first fetch.
            EmulatedCpu::Outcome entered = machine.cpu().Call(kill_data, {0, 0});
            EXPECT_FALSE(entered.ok);
            EXPECT_NE(entered.fault.find("execution at unmapped"), std::string::npos);
        });
    EXPECT_EQ(outcome.loop, LoopOutcome::Unloaded);
    EXPECT_TRUE(outcome.faults.empty());
    // The key after the exit never reached the module.
    EXPECT_EQ(outcome.trace.find("key STAR SHORT_PRESS ->"), std::string::npos);
    EXPECT_NE(outcome.trace.find("MemFree(module image) -> released"), std::string::npos);
}

// In this image the release is called from code inside the block being freed. The block is
// released all the same, but not cleanly, and the one fault names the routine that was running.
TEST(ArmModule, AReleaseThatWouldReturnIntoTheFreedImageIsAFault) {
    Scenario scenario;  // no configuration: key 0, mode 0 exits
    scenario.script = "10:45:10 key 0x0 0x0\n";
    ConfigFolder folder(scenario.ini);
    Outcome outcome =
        RunScenario(ZX_THUMB_EXIT_IMAGE, scenario, folder, [](ArmModule &module, Handset &) {
            EXPECT_FALSE(module.ReleasedCleanly());
            EXPECT_TRUE(module.machine().released());
        });
    ASSERT_EQ(outcome.faults.size(), 1u);
    EXPECT_NE(outcome.faults[0].find("elf_exit"), std::string::npos) << outcome.faults[0];
    EXPECT_NE(outcome.faults[0].find("from inside the module image"), std::string::npos)
        << outcome.faults[0];
}
// The host memory behind the emulated stack taken away after main: the
// emulator's own store for the next tick's first push faults on the host.
void BreakTheEmulator(ArmModule &module) {
    EmulatedCpu &cpu = module.machine().cpu();
    // Asks for the host address of the whole stack at once; nullptr would mean that the range
    // cannot be reached as one piece.
    uint8_t *stack = cpu.Translate(EmulatedCpu::kStackBase, EmulatedCpu::kStackBytes);
    ASSERT_NE(stack, nullptr);
    // The emulated CPU still counts these pages as mapped, so the store is not reported as an
    // emulated access to unmapped memory but raises SIGSEGV in the host process.
    ASSERT_EQ(mprotect(stack, EmulatedCpu::kStackBytes, PROT_NONE), 0);
}

// The first tick crashes the emulator and gives the first fault; the key press after it gives the
// second. The run ends at 10:45:03, and two faults are all it may record.
TEST(ArmModule, ACrashOfTheEmulatorIsToldAsTheEmulatorsWithTheCallItRan) {
    Scenario scenario;
    scenario.ini = kSpeakingConfig;
    scenario.script = "10:45:00 key STAR SHORT_PRESS\n";  // after the first tick
    scenario.run_ms = 5 * kMsPerSecond;
    scenario.after_main = BreakTheEmulator;
    ConfigFolder folder(scenario.ini);
    bool emulator_failed = false;
    Outcome outcome =
        RunScenario(ZX_ARM_IMAGE, scenario, folder, [&](ArmModule &module, Handset &) {
            // Copied out here because the module no longer exists when RunScenario returns.
            emulator_failed = module.EmulatorFailed();
        });
    ASSERT_FALSE(outcome.faults.empty());
    EXPECT_TRUE(emulator_failed);
    // rfind with position 0 matches only at the start of the text, so a result of 0 means that the
    // fault begins with these words.
    EXPECT_EQ(outcome.faults[0].rfind("the ARM emulator crashed in its own code while it ran "
                                      "the timer routine (onTimer): SIGSEGV at host address ",
                                      0),
              0u)
        << outcome.faults[0];
    EXPECT_NE(outcome.faults[0].find("; emulated code last entered at 0x"), std::string::npos)
        << outcome.faults[0];
    // Later calls are refused as the emulator's too, not run.
    ASSERT_EQ(outcome.faults.size(), 2u);
    EXPECT_NE(outcome.faults[1].find("key hook (NewKey)"), std::string::npos) << outcome.faults[1];
    // The second fault names the key hook, but must open with the same words as the first.
    for (const std::string &fault : outcome.faults) {
        EXPECT_EQ(fault.rfind("the ARM emulator crashed in its own code while it ran the ", 0), 0u)
            << fault;
    }
}

// The words the handset ends with by default: a fault of the module as it
// always was, a crash of the emulator as the emulator's, never the
// module's. Both end the handset with 1.
TEST(ArmModule, FaultsEndTheHandsetInWordsThatBlameTheRightOne) {
    ConfigFolder folder(kSpeakingConfig);
    // The default handling ends the process, so each run gets a child, whose exit status and error
    // output are checked here.
    ChildEnd module_fault = RunInChild([] {
        Scenario scenario;  // no configuration: key 0, mode 0 exits
        scenario.script = "10:45:10 key 0x0 0x0\n";
        scenario.default_faults = true;
        ConfigFolder empty("");
        RunScenario(ZX_THUMB_EXIT_IMAGE, scenario, empty);
    });
    EXPECT_TRUE(module_fault.Exited(1)) << module_fault.status << ": " << module_fault.err;
    // The words start with the program's name, here this test's.
    const std::string name = program_invocation_short_name;
    EXPECT_TRUE(module_fault.Says(name + ": the module crashed: deferred routine (elf_exit): "))
        << module_fault.err;

    // No script is needed: the timer tick alone meets the broken stack. The configuration folder
    // is the parent's, which removes it when the test ends.
    ChildEnd emulator_fault = RunInChild([&folder] {
        Scenario scenario;
        scenario.ini = kSpeakingConfig;
        scenario.after_main = BreakTheEmulator;
        scenario.default_faults = true;
        RunScenario(ZX_ARM_IMAGE, scenario, folder);
    });
    EXPECT_TRUE(emulator_fault.Exited(1)) << emulator_fault.status << ": " << emulator_fault.err;
    EXPECT_TRUE(emulator_fault.Says(name + ": the ARM emulator crashed in its own code while "
                                           "it ran the timer routine (onTimer): SIGSEGV"))
        << emulator_fault.err;
    EXPECT_TRUE(emulator_fault.Says("; the module is not at fault\n")) << emulator_fault.err;
    // The emulator's crash must not also be reported in the words used for a fault of the module.
    EXPECT_FALSE(emulator_fault.Says("module crashed")) << emulator_fault.err;
}

TEST(ArmModule, RefusesFilesThatAreNoArmModule) {
    ConfigFolder folder("");
    std::string broken = folder.path() + "/broken.elf";
    std::vector<uint8_t> image;
    {
        std::ifstream in(ZX_ARM_IMAGE, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An eighth of the image keeps the ELF header, so the file is still recognised as ARM, but
    // Load finds it truncated. Recognising a file and accepting it are separate steps.
    image.resize(image.size() / 8);
    std::ofstream(broken, std::ios::binary)
        .write(reinterpret_cast<char *>(image.data()), std::streamsize(image.size()));
    HandsetClock clock(0, true);
    Trace trace;
    std::string error;
    SoundQueue sounds(OpenAudioOutput("null", {}, error), {});
    Handset handset(clock, trace, sounds, {folder.path(), false, false}, {});
    EXPECT_TRUE(IsArmImageFile(broken));
    EXPECT_EQ(ArmModule::Load(broken, handset, error), nullptr);
    EXPECT_NE(error.find("is no Zandelorix module for the handset's ARM CPU: truncated"),
              std::string::npos)
        << error;
    // A library built for the host and a file that does not exist both get a plain false.
    EXPECT_FALSE(IsArmImageFile(ZX_NATIVE_MODULE));
    EXPECT_FALSE(IsArmImageFile(folder.path() + "/missing.elf"));
}

}  // namespace
}  // namespace handset::arm
