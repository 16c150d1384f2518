// handset-arm-bench [IMAGE]: what the module built for the handset's CPU
// costs there: the image's size and the instructions the emulated ARM926
// executes inside the image for each kind of call. The counts leave out
// the services (they run on the host) and are the same on every run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "handset/backends/arm/arm_module.h"
#include "handset/services/key_names.h"

namespace {

using namespace handset;

// The goal is only printed beside the measured text+data; an image over 3072 bytes still ends with
// exit code 0.
constexpr uint32_t kGoalBytes = 3 * 1024;

// Milliseconds since midnight: At(10, 44, 51, 500) is 38691 seconds and a half, so 38691500.
// Nothing checks the ranges.
constexpr int64_t At(int h, int m, int s, int ms = 0) {
    return ((h * 60 + m) * 60 + s) * kMsPerSecond + ms;
}

// One module in a handset of its own, configured by `ini`, started at
// `start`.
class Bench {
public:
    Bench(const std::string &image, const std::string &ini, int64_t start)
        : clock_(start, true), sounds_(OpenAudioOutput("null", {}, error_), {}) {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/handset-arm-bench-XXXXXX";
        folder_ = mkdtemp(pattern);
        // The temporary stream closes at the end of this statement, so the whole configuration is
        // on disk before Main() has the module read it.
        std::ofstream(folder_ + "/Zandelorix.ini") << ini;
        handset_ = std::make_unique<Handset>(clock_, trace_, sounds_,
                                             HandsetSettings{folder_, false, false}, Warn{});
        module_ = arm::ArmModule::Load(image, *handset_, error_);
        if (module_) {
            // A fault during any later call ends up in error_ and so turns ok() false. The handler
            // keeps `this`, so a Bench must stay where it was built.
            module_->SetFaultHandler([this](const std::string &f) { error_ = f; });
            module_->machine().CountInstructions();
        }
    }
    ~Bench() { std::filesystem::remove_all(folder_); }

    bool ok() const { return module_ != nullptr && error_.empty(); }
    const std::string &error() const { return error_; }
    arm::ArmModule &module() { return *module_; }

    // Instructions that `call` makes the module execute.
    uint64_t Count(const std::function<void()> &call) {
        // The machine's counter keeps running across calls, so the cost is the difference and
        // earlier calls don't weigh in.
        uint64_t before = module_->machine().instructions();
        call();
        return module_->machine().instructions() - before;
    }
    uint64_t Main() {
        return Count([this] { module_->CallMain(); });
    }
    uint64_t Key(const char *key, const char *mode) {
        int32_t code = KeyValueByName(key).value_or(0);
        int32_t event = KeyValueByName(mode).value_or(0);
        // at(0) throws while no key hook is registered, so Main() has to come before any Key().
        ModuleAddress hook = handset_->KeyHooks().at(0);
        return Count([&] { module_->CallKeyHook(hook, code, 0, event); });
    }
    // The tick due at `when`, the handset clock moved there.
    uint64_t TickAt(int64_t when) {
        // The clock moves first, so the routine runs with the handset already at `when`.
        clock_.AdvanceTo(when);
        std::optional<Timer> timer = handset_->timers().TakeDue(when);
        if (!timer) {
            // The 0 returned here never reaches the table: the error makes ok() false, and main
            // checks that before it prints.
            error_ = "no tick due at " + FormatClock(when);
            return 0;
        }
        return Count([&] { module_->CallTimer(timer->routine, timer->id, timer->user); });
    }
    // Each routine is counted by itself and the costs are added up; with nothing deferred the
    // result is 0.
    uint64_t Deferred() {
        uint64_t total = 0;
        for (ModuleAddress routine : handset_->TakeDeferred()) {
            total += Count([&] { module_->CallDeferred(routine); });
        }
        return total;
    }

private:
    // The order of the members matters: error_ is handed to OpenAudioOutput while sounds_ is being
    // initialised, so it must already exist, and module_ and handset_ are destroyed before the
    // clock, trace and queue given to the handset.
    std::string error_;
    std::string folder_;
    HandsetClock clock_;
    Trace trace_;
    SoundQueue sounds_;
    std::unique_ptr<Handset> handset_;
    std::unique_ptr<arm::ArmModule> module_;
};

const char kKeys[] =
    "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 100\n";
const char kChecks[] = "[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n[CheckCameraBook] on\n";

void Row(const char *what, uint64_t value, const char *unit = "") {
    std::printf("  %-50s %8llu%s\n", what, static_cast<unsigned long long>(value), unit);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr,
                     "Usage: handset-arm-bench [IMAGE]\n"
                     "Sizes and emulated instruction counts of the module's ARM image\n"
                     "(default: %s).\n",
                     ZX_ARM_IMAGE);
        return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    std::string image = argc == 2 ? argv[1] : ZX_ARM_IMAGE;

    // Every switch on: the most a tick does without speaking.
    Bench checks(image, std::string(kKeys) + kChecks, At(10, 44, 50));
    if (!checks.ok()) {
        std::fprintf(stderr, "handset-arm-bench: %s\n", checks.error().c_str());
        return 1;
    }
    const arm::ArmImage &sizes = checks.module().machine().image();
    uint64_t main_cost = checks.Main();
    uint64_t foreign = checks.Key("CUP", "SHORT_PRESS");
    uint64_t idle_checked = checks.TickAt(At(10, 44, 51, 500));
    uint64_t play = checks.Key("STAR", "SHORT_PRESS");
    uint64_t scheduled = 0;
    // Nine ticks, 10:44:52 to 10:45:00, each overwriting the last count. Minute 45 is a multiple
    // of the configured AutoPlayTime of 15, so the final tick is the one that announces.
    for (int64_t t = At(10, 44, 52, 500); t <= At(10, 45, 0, 500); t += kMsPerSecond) {
        scheduled = checks.TickAt(t);  // the last one, at 10:45:00, speaks
    }
    // The exit combination comes last on this bench because it defers the routine that Deferred()
    // then runs to release the image.
    uint64_t exit_key = checks.Key("DIEZ", "LONG_PRESS");
    uint64_t release = checks.Deferred();

    // Same keys and same tick time but without the three checks, so the two idle rows differ by
    // what the checks cost.
    Bench plain(image, kKeys, At(10, 44, 50));
    plain.Main();
    uint64_t idle_plain = plain.TickAt(At(10, 44, 51, 500));
    if (!checks.ok() || !plain.ok()) {
        std::fprintf(stderr, "handset-arm-bench: %s%s\n", checks.error().c_str(),
                     plain.error().c_str());
        return 1;
    }

    std::printf("ARM image %s\n", image.c_str());
    Row("text (code and constants)", sizes.text_bytes, " bytes");
    Row("data", sizes.data_bytes, " bytes");
    Row("bss", sizes.bss_bytes, " bytes");
    Row("text+data", sizes.text_bytes + sizes.data_bytes, " bytes");
    Row("text+data goal", kGoalBytes, " bytes");
    Row("block the loader takes (whole pages)", checks.module().machine().block_bytes(), " bytes");
    std::printf("Emulated instructions inside the image, per call\n");
    Row("main (reads the configuration)", main_cost);
    Row("NewKey, foreign event", foreign);
    Row("onTimer, idle tick", idle_plain);
    Row("onTimer, idle tick, camera and silent checks on", idle_checked);
    Row("NewKey, play combination: announcement", play);
    Row("onTimer, scheduled announcement", scheduled);
    Row("NewKey, exit combination", exit_key);
    Row("elf_exit, release of the image", release);
    return 0;
}
