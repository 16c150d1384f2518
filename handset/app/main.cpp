// handset [OPTIONS] [MODULE]: the emulated handset on the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include "handset/app/commands.h"
#include "handset/app/first_run.h"
#include "handset/app/reload.h"
#include "handset/app/settings_file.h"
#include "handset/app/volume_memory.h"
#include "handset/check/check.h"
#include "handset/check/run_configuration.h"
#include "handset/loop/event_loop.h"
#include "handset/loop/quit_signals.h"
#include "handset/services/exit_status.h"
#include "handset/services/handset.h"
#include "handset/services/read_file.h"
#include "handset/services/standard_output.h"
#include "handset/app/options.h"
#include "handset/backends/crash_guard.h"
#include "handset/loop/script.h"
#include "handset/loop/script_stream.h"
#include "handset/audio/sound_queue.h"
#include "handset/resident/resident_clock.h"
#include "handset/terminal/frontend.h"
#include "handset/view/view_feed.h"
#include "handset/window/frontend.h"

namespace {

using namespace handset;

// Descriptors 0, 1 and 2 are standard input, output and error whatever a
// caller left closed: /dev/null stands in for a closed one, so that no file
// the handset opens (the wav output, the trace) takes its number and gets
// the lines meant for it.
void OpenMissingStandardFiles() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {  // cannot happen: the lowest number is free
            dup2(opened, fd);
            close(opened);
        }
    }
}

// What standard output was to show, checked at the end: a write that
// failed is said, naming what it held, and ends with kExitOutputLost.
int StdoutChecked(int status, const char *what) {
    int error = StandardOutputError();
    if (error == 0) return status;
    std::fprintf(stderr, "%s: standard output could not be written (%s): %s\n", ProgramName(),
                 std::strerror(error), what);
    return kExitOutputLost;
}

int UsageError(const std::string &error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", ProgramName(), error.c_str(), ProgramName());
    return kExitUsage;
}

// Standard input as a script is read as it arrives (ScriptStream) unless
// it is a file, which is read whole and checked before the module loads.
bool StreamedScript(const Options &options) {
    struct stat info;
    return options.script == "-" && !(fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode));
}

// A script from its file, or from standard input for "-".
bool ReadScript(const std::string &path, std::string &text, std::string &error) {
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    if (ReadWholeFile(path, text, error)) return true;
    error = "cannot read script " + path + ": " + error;
    return false;
}

// What goes to standard output: the module's name, one line per
// announcement unless the trace, which shows them too, goes there, and the
// unload report.
class ConsoleReport : public HandsetObserver {
public:
    explicit ConsoleReport(bool announcements) : announcements_(announcements) {}
    void OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) override {
        if (!announcements_) return;
        std::string line = FormatClock(now_ms);
        for (const std::string &piece : pieces) line += " " + piece;
        std::printf("%s\n", line.c_str());
    }
    void OnUnloaded(int64_t now_ms, const Leftovers &left) override {
        std::printf("%s module unloaded, %s\n", FormatClock(now_ms).c_str(),
                    left.Describe().c_str());
    }
    void OnModuleReloaded(int64_t now_ms, const std::string &) override {
        std::printf("%s module loaded again, for the new Zandelorix.ini\n",
                    FormatClock(now_ms).c_str());
    }

private:
    bool announcements_;
};

// A crash ends the handset with a word on whose code it was instead of a
// bare signal. Sanitizer builds keep their own, more telling report.
void CatchCrashes() {
#if !defined(__SANITIZE_ADDRESS__)
    InstallCrashGuard();
#endif
}

// Without --clock, --speed and --virtual the clock is the local time itself.
HandsetClock MakeClock(const Options &options) {
    if (options.clock_start || options.speed || options.is_virtual) {
        return HandsetClock(options.clock_start.value_or(HandsetClock::LocalTimeOfDayMs()),
                            options.is_virtual, options.speed.value_or(1.0));
    }
    const FaultPlan &faults = options.faults;
    return HandsetClock::FollowingLocalTime(
        faults.wall_clock_start_s ? SimulatedTimeSource(*faults.wall_clock_start_s,
                                                        faults.clock_events, faults.wall_drift_ppm)
                                  : nullptr);
}

// What the user probably meant when the module argument did not load: a
// configuration folder, or a command written after options.
std::string ModuleArgumentHint(const Options &options) {
    const std::string &path = options.module_path;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return path + " is a folder; did you mean --config-dir " + path + "?";
    }
    if (stat(path.c_str(), &info) == 0 || !IsCommandName(path)) return "";
    bool takes_folder = path == "check" || path == "init" || path == "say" || path == "voice";
    std::string folder =
        takes_folder && options.config_dir ? " --config-dir " + *options.config_dir : "";
    return path + " is a command, which comes first: did you mean " + ProgramName() + " " + path +
           folder + "?";
}

// Whether `out` writes where standard output does (the same file, pipe or
// terminal), as --trace=/dev/stdout or --trace with 2>&1 do.
bool WritesToStandardOutput(std::FILE *out) {
    struct stat trace, standard;
    return out != nullptr && fstat(fileno(out), &trace) == 0 &&
           fstat(STDOUT_FILENO, &standard) == 0 && trace.st_dev == standard.st_dev &&
           trace.st_ino == standard.st_ino;
}

// The trace file closed and checked; false, having said so, when a line
// of it was lost.
bool TraceWrittenWhole(Trace &trace, std::FILE *out, const std::string &path) {
    trace.Flush();
    int error = trace.WriteError();
    if (out != stderr && std::fclose(out) != 0 && error == 0) error = errno;
    if (error == 0) return true;
    std::fprintf(stderr, "%s: the trace could not be written whole to %s (%s): it is cut short\n",
                 ProgramName(), path.empty() ? "standard error" : path.c_str(),
                 std::strerror(error));
    return false;
}

// The volume kept for the next start, where the run keeps one (on the
// local time: volume_memory.h); "" where it keeps none.
std::string VolumeKeptBy(const Options &options) {
    bool local_time = !options.clock_start && !options.speed && !options.is_virtual;
    return local_time ? VolumeStatePath() : "";
}

// Where the run's volume comes from, for the trace.
int RunVolume(const Options &options, const std::string &kept_at, const Warn &warn) {
    std::optional<int> kept;
    std::string warning;
    if (!kept_at.empty()) kept = ReadRememberedVolume(kept_at, warning);
    if (!warning.empty()) warn(warning);
    return StartingVolume(options.volume, kept, options.settings_volume);
}

}  // namespace

// A run of the handset: the module loaded and its events delivered.
// `args` is the command line, `given` what ParseOptions read of it.
int RunHandset(const std::vector<std::string> &args, const Options &given) {
    std::string error;
    // Everything the user gave is checked before the module is loaded.
    Script script;
    bool streamed = StreamedScript(given);
    if (given.script && !streamed) {
        std::string text;
        if (!ReadScript(*given.script, text, error)) return UsageError(error);
        std::string source = *given.script == "-" ? "standard input" : *given.script;
        if (!ParseScript(text, source, script, error)) {
            std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
            return kExitUsage;
        }
    }
    std::string config_dir;
    if (!PrepareConfigDir(given.config_dir, config_dir, error)) return UsageError(error);
    // The handset's own settings, under the command line's options.
    SettingsFile settings_file;
    Options options;
    if (!ReadSettingsFile(config_dir, settings_file, error) ||
        !OptionsWithSettings(settings_file, args, options, error)) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
        return kExitUsage;
    }
    HandsetClock clock = MakeClock(options);
    int64_t start = clock.Now();
    ResidentClock resident(options.resident, options.silent, options.camera);
    resident.Start(start);
    if (ResidentModeWanted(options) && !resident.Listen(error)) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
        return kExitFailed;
    }
    AnchorScript(script, start);

    std::FILE *trace_out = nullptr;
    if (options.trace) {
        trace_out =
            options.trace_file.empty() ? stderr : std::fopen(options.trace_file.c_str(), "w");
        if (trace_out == nullptr) {
            return UsageError("cannot write the trace to " + options.trace_file + ": " +
                              std::strerror(errno));
        }
    }
    Trace trace(trace_out);
    // Warnings wait until the module's name has been shown, which comes
    // first; from then on they are said at once.
    std::vector<std::string> early_warnings;
    bool named = false;
    // A line for the log and the trace: "warning: ..." or "audio: ...".
    auto tell = [&](const std::string &text) {
        trace.Line(clock.Now(), text);
        if (trace.ToStderr()) return;
        if (!named) {
            early_warnings.push_back(text);
        } else {
            std::fprintf(stderr, "%s: %s\n", ProgramName(), text.c_str());
        }
    };
    Warn warn = [&](const std::string &text) { tell("warning: " + text); };
    SoundQueue::Note audio_note = [&](const std::string &text, bool logged) {
        if (logged)
            tell("audio: " + text);
        else
            trace.Line(clock.Now(), "audio: " + text);
    };

    bool real_time = !options.is_virtual && options.speed.value_or(1.0) == 1.0;
    std::string audio = options.audio.value_or(real_time ? "auto" : "null");
    std::unique_ptr<AudioOutput> output = OpenAudioOutput(audio, warn, error);
    if (output == nullptr) {
        std::fprintf(stderr, "%s: audio output %s: %s\n", ProgramName(), audio.c_str(),
                     error.c_str());
        return kExitFailed;
    }
    trace.Line(clock.Now(), "audio: " + output->Describe());
    SoundQueue sounds(std::move(output), warn, audio_note);
    sounds.Advance(clock.Now());  // a device missing from the start is missing since now
    Handset handset(clock, trace, sounds,
                    {config_dir, resident.Silent(), resident.Camera(), options.faults}, warn);

    std::string module_path =
        options.module_path.empty() ? DefaultModulePath() : options.module_path;
    std::unique_ptr<ModuleBackend> module = LoadModule(module_path, handset, error);
    if (module == nullptr) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
        std::string hint = options.module_path.empty() ? "" : ModuleArgumentHint(options);
        if (!hint.empty()) std::fprintf(stderr, "%s: %s\n", ProgramName(), hint.c_str());
        return kExitFailed;
    }
    std::printf("%s\n", module->Name().c_str());
    FlushStandardOutput();
    named = true;
    for (const std::string &text : early_warnings) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), text.c_str());
    }
    trace.Line(clock.Now(), "loaded " + Quote(module->Name()) + " from " + module_path);
    RunConfiguration configuration =
        ReadRunConfiguration(config_dir, module->LargestBlock(), module->BlockSource());
    UseSoundFolder(configuration, handset, warn);
    for (const std::string &warning : configuration.warnings) warn(warning);
    sounds.SayNothingAbout(configuration.missing_sound_folder);

    CatchCrashes();
    EventLoop loop(handset, clock, *module, trace);
    std::unique_ptr<QuitSignals> quit = QuitSignals::Catch(loop, error);
    if (!quit) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
        return kExitFailed;
    }
    const std::string volume_kept_at = VolumeKeptBy(options);
    loop.SetVolume(RunVolume(options, volume_kept_at, warn));
    VolumeMemory volume_memory(volume_kept_at, warn);
    if (!volume_kept_at.empty()) loop.AddObserver(&volume_memory);
    ConsoleReport report(!WritesToStandardOutput(trace_out));
    loop.AddObserver(&report);
    loop.AddEvents(script.events);
    std::unique_ptr<ScriptStream> stream;
    if (streamed) {
        stream = std::make_unique<ScriptStream>(STDIN_FILENO, "standard input", start);
        loop.AddInput(stream.get());
    }
    // On a clock that keeps time and with no script, a person has the
    // keys: in a window where a display is there, else at this terminal.
    // The resident clock has none unless a window is asked for.
    bool at_terminal = isatty(STDIN_FILENO);
    FrontEnd front = resident.Resident() && options.front_end != FrontEnd::Window
                         ? FrontEnd::None
                         : ChooseFrontEnd(options, DisplayIsThere(), at_terminal);
    // A run on a clock that keeps time and without a script shows its
    // status, with the keys or without.
    bool shows_status = !resident.Resident() && !options.is_virtual && !options.script;
    // A person listens to this run: a resident clock that runs too is held
    // silent meanwhile.
    bool heard = audio == "auto" || audio == "sdl";
    if (!resident.Resident() && heard && (front != FrontEnd::None || shows_status)) {
        resident.HoldTheResidentOne();
    }
    const std::string &config_text = configuration.text;
    ViewFeed view(handset, clock, config_text, module->Name());
    view.Attach(loop);
    resident.Attach(loop, clock, view, *quit);
    ReloadParts reload_parts{loop,
                             handset,
                             resident,
                             [&](std::string &why) {
                                 return LoadModule(module_path, handset, why);
                             },
                             module->LargestBlock(),
                             module->BlockSource(),
                             [&](const std::string &line) {
                                 trace.Line(clock.Now(), line);
                                 if (!trace.ToStderr())
                                     std::fprintf(stderr, "%s: %s\n", ProgramName(), line.c_str());
                             }};
    Reloader reloader(reload_parts, args, options, settings_file, config_dir, config_text);
    loop.OnReload([&](int64_t now) { reloader.Reload(now); });
    std::unique_ptr<WindowFrontEnd> window;
    if (front == FrontEnd::Window) {
        WindowSettings settings{{options.long_press_ms.value_or(KeyTiming().long_press_ms),
                                 options.repeat_ms.value_or(KeyTiming().repeat_ms)},
                                options.screenshot};
        window = WindowFrontEnd::Start(view, clock, loop, *quit, settings, error);
        if (!window && options.front_end == FrontEnd::Window) {
            std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
            trace.Flush();
            return kExitFailed;
        }
        if (!window) {
            front =
                resident.Resident() ? FrontEnd::None : ChooseFrontEnd(options, false, at_terminal);
            warn(error + (front == FrontEnd::Terminal ? "; the terminal is the keypad" : ""));
        }
    }
    std::unique_ptr<TerminalFrontEnd> terminal;
    if (front == FrontEnd::Terminal) {
        terminal = TerminalFrontEnd::Start(view, clock, loop, *quit, error);
        if (!terminal) warn("no keypad: " + error);
    }
    // Where the terminal would have been the keypad but standard input is
    // none, the status still comes as plain lines on standard output.
    if (!terminal && !window && shows_status) {
        if (options.front_end == FrontEnd::Terminal && front != FrontEnd::Terminal) {
            warn("no keypad: standard input is no terminal");
        }
        terminal = TerminalFrontEnd::StartWithoutKeypad(view, clock, loop, *quit);
    }
    view.Update(clock.Now());  // the front end's first picture
    if (options.run_for) loop.StopAt(start + *options.run_for);
    if (options.is_virtual && !options.run_for) loop.EndWhenEventsDone(true);
    loop.Own(std::move(module));  // a reload frees it once it is gone
    LoopOutcome outcome = loop.Run();
    view.Update(clock.Now());  // what the last wake changed: the unload, the stop
    trace.Flush();             // what the unload left behind, while a window waits
    FlushStandardOutput();
    if (terminal) terminal->Finish();
    if (window) window->Finish(outcome);
    if (!resident.Resident() && !quit->Reason().empty()) {
        std::printf("%s quit: %s\n", FormatClock(clock.Now()).c_str(), quit->Reason().c_str());
    }
    resident.Finish(outcome);

    bool trace_whole =
        trace_out == nullptr || TraceWrittenWhole(trace, trace_out, options.trace_file);
    resident.RaiseEndingSignal();
    if (stream && !stream->Error().empty()) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), stream->Error().c_str());
        return kExitUsage;
    }
    return trace_whole ? 0 : kExitOutputLost;
}

int main(int argc, char **argv) {
    OpenMissingStandardFiles();
    if (std::optional<int> status = RunCommand(argc, argv)) {
        bool check = std::strcmp(argv[1], "check") == 0;
        return StdoutChecked(*status, check ? "the check's report is lost"
                                            : "what the command says is lost");
    }
    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        return UsageError(error);
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return StdoutChecked(0, "the help is lost");
    }
    if (options.version) {
        return StdoutChecked(PrintVersion(options.module_path), "the versions are lost");
    }
    return StdoutChecked(RunHandset(std::vector<std::string>(argv + 1, argv + argc), options),
                         "the module's name and the lines of the run are lost or cut short");
}
