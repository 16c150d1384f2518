// zandelorix say: the module loaded with the configuration and given its
// play combination once, in this process, on a clock of its own that starts
// at the announcement's second: nothing waits for the middle of a second
// that a simulated clock can simply start at. What the module plays goes to
// the device or the file piece by piece as it comes; a device then plays it
// out in real time, and the command ends when it has.
//
// A wav file is written beside its target and put in its place only when
// it is whole, so a full disk or an ending signal leaves the target as it
// was; the configuration and the pack's recordings are never a target.
#include "handset/app/say.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "handset/app/commands.h"
#include "handset/app/file_part.h"
#include "handset/app/first_run.h"
#include "handset/app/layout.h"
#include "handset/app/options.h"
#include "handset/app/reload.h"
#include "handset/app/settings_file.h"
#include "handset/app/volume_memory.h"
#include "handset/backends/crash_guard.h"
#include "handset/check/module_view.h"
#include "handset/check/run_configuration.h"
#include "handset/loop/event_loop.h"
#include "handset/services/files.h"
#include "handset/services/read_file.h"

namespace handset {

const char kSayUsage[] = "say [HH:MM] [--voice PACK] [--to FILE.wav] [--config-dir DIR]";

namespace {

int SayFailed(const std::string &error) { return CommandFailed("say", error); }
int SayUsage(const std::string &error) { return CommandUsage("say", error, kSayUsage); }

// --- The target of --to ------------------------------------------------------

std::string NameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

bool SameInode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the paths name one file: the same inode, or the same name in
// the same folder (for a file not there yet, or reached through a link).
bool OneFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && SameInode(sa, sb)) return true;
    return NameOf(a) == NameOf(b) && stat(FolderOf(a).c_str(), &sa) == 0 &&
           stat(FolderOf(b).c_str(), &sb) == 0 && SameInode(sa, sb);
}

struct KeptFile {
    std::string path;
    std::string what;  // "the configuration", "a recording of the voice pack"
};

// What --to must never replace: the configuration and every recording
// the module may play from its sound folder (NN.EXT).
std::vector<KeptFile> KeptFiles(const std::string &config_path, const std::string &sound_folder,
                                const std::string &extension) {
    std::vector<KeptFile> kept = {{config_path, "the configuration"}};
    char name[16];
    for (int number = 0; number < 100; ++number) {
        std::snprintf(name, sizeof name, "/%02d.", number);
        kept.push_back({sound_folder + name + extension, "a recording of the voice pack"});
    }
    return kept;
}

// Why `target` cannot take the announcement, or "".
std::string TargetProblem(const std::string &target, const std::vector<KeptFile> &kept) {
    struct stat info;
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return target + " is a folder";
        if (!S_ISREG(info.st_mode)) {
            return target + " is no regular file: a wav file is written only to one";
        }
    }
    for (const KeptFile &file : kept) {
        if (!OneFile(target, file.path)) continue;
        return target + " is " + file.what + (file.path == target ? "" : " (" + file.path + ")");
    }
    return "";
}

// The wav output under the sound queue. A write that fails is kept in
// `failure` and said by the command, which then writes nothing; the queue
// is not told, so it does not warn of it as well.
class WatchedWav final : public AudioOutput {
public:
    WatchedWav(std::unique_ptr<AudioOutput> inner, std::string &failure)
        : inner_(std::move(inner)), failure_(failure) {}
    std::string Describe() const override { return inner_->Describe(); }
    void Write(const int16_t *samples, size_t count) override {
        inner_->Write(samples, count);
        if (failure_.empty() && inner_->Failed()) failure_ = inner_->Describe();
    }
    void Idle() override { inner_->Idle(); }

private:
    std::unique_ptr<AudioOutput> inner_;
    std::string &failure_;
};

// "TARGET (write failed: ...)" from what a wav output at `path` says of itself.
std::string WavFailure(const std::string &described, const std::string &path,
                       const std::string &target) {
    std::string prefix = "wav:" + path + " (";
    if (described.rfind(prefix, 0) != 0) return target + ": " + described;
    return target + " (" + described.substr(prefix.size());
}

// --- The announcement ----------------------------------------------------------

// Why the module cannot speak on its play combination, or "".
std::string PlayCombinationProblem(const ModuleView &view, const std::string &path) {
    if (view.play_key == 0 && view.play_mode == 0) {
        return path + " gives no play combination: set [PlayKey] and [PlayKeyMode]";
    }
    if (view.play_key == view.exit_key && view.play_mode == view.exit_mode) {
        return path +
               ": the play combination ([PlayKey], [PlayKeyMode]) is the exit "
               "combination ([ExitKey], [ExitKeyMode]), which unloads the module first";
    }
    return "";
}

struct Announcement {
    std::vector<std::string> pieces;
    bool heard = false;  // a piece of it is a sound, not a pause
};

// The first announcement's pieces, and whether any of them decoded into a
// sound: a missing or undecodable recording adds nothing, the pauses are
// silence.
class AnnouncementKept : public HandsetObserver {
public:
    AnnouncementKept(const SoundQueue &sounds, Announcement &kept) : sounds_(sounds), kept_(kept) {}
    void OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) override {
        if (!kept_.pieces.empty()) return;
        kept_.pieces = pieces;
        for (const QueuedPiece *piece = sounds_.PlayingAt(now_ms); piece;
             piece = sounds_.PlayingAt(piece->end_ms)) {
            if (piece->label != "pause") kept_.heard = true;
        }
    }

private:
    const SoundQueue &sounds_;
    Announcement &kept_;
};

// A device plays in real time what the module's clock handed it at once:
// the command waits for that, as long as the sounds and pauses last and
// a few seconds more for a device that is slow to play them.
void AwaitPlayedOut(SoundQueue &sounds, const HandsetClock &clock, int64_t from_ms,
                    const Warn &warn) {
    constexpr int64_t kSlackMs = 3000;
    constexpr int kPollMs = 10;
    if (sounds.DrainedAt() <= from_ms) return;  // nothing was played
    int64_t polls = (sounds.DrainedAt() - from_ms + kSlackMs) / kPollMs;
    for (;;) {
        sounds.Advance(clock.Now());
        if (!sounds.output().Busy()) return;
        if (polls-- == 0) {
            warn("the audio device had not played the announcement out after " +
                 std::to_string((sounds.DrainedAt() - from_ms + kSlackMs) / 1000) +
                 " s; its end is cut");
            return;
        }
        usleep(kPollMs * 1000);
    }
}

struct SayRequest {
    std::string config_dir;  // the one the module reads
    ModuleView view;
    int64_t minute_ms = 0;
    // From zandelorix.conf, as a run of the handset takes them.
    int volume = kMaxVolume;
    bool silent = false;
};

// What zandelorix.conf of `dir` tells a run of the handset at `at_ms`: its
// volume, and silent mode when that lies in its quiet hours. False with
// the file's error (its line named) when it cannot be read.
bool TakeHandsetSettings(const std::string &dir, int64_t at_ms, SayRequest &request,
                         std::string &error) {
    SettingsFile file;
    Options options;
    if (!ReadSettingsFile(dir, file, error) || !OptionsWithSettings(file, {}, options, error)) {
        return false;
    }
    request.volume = StartingVolume(std::nullopt, std::nullopt, options.settings_volume);
    const std::optional<QuietHours> &quiet = options.resident.quiet_hours;
    request.silent = quiet && quiet->Contains(at_ms);
    return true;
}

// The module given its play combination at second 0 of the minute, at its
// middle, where the handset calls main: the clock starts there. False when
// the module could not be loaded, with the reason in `error`.
bool Speak(const SayRequest &request, SoundQueue &sounds, const Warn &warn, Announcement &said,
           std::string &error) {
    int64_t at = request.minute_ms + 500;
    HandsetClock clock(at, true);
    Trace trace(nullptr);
    Handset handset(clock, trace, sounds, {request.config_dir, request.silent, false}, warn);
    std::unique_ptr<ModuleBackend> module = LoadModule(DefaultModulePath(), handset, error);
    if (!module) return false;
    RunConfiguration configuration =
        ReadRunConfiguration(request.config_dir, module->LargestBlock(), module->BlockSource());
    UseSoundFolder(configuration, handset, warn);
    for (const std::string &warning : configuration.warnings) warn(warning);
    sounds.SayNothingAbout(configuration.missing_sound_folder);
    EventLoop loop(handset, clock, *module, trace);
    loop.SetVolume(request.volume);
    AnnouncementKept kept(sounds, said);
    loop.AddObserver(&kept);
    HandsetEvent key, quit;
    key.at_ms = quit.at_ms = at;
    key.key = request.view.play_key;
    key.mode = request.view.play_mode;
    quit.kind = HandsetEvent::Quit;
    loop.AddEvents({key, quit});
    loop.Run();
    AwaitPlayedOut(sounds, clock, at, warn);
    return true;
}

std::string Joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Why nothing was heard of what the module said.
std::string NothingHeard(const Announcement &said, const SayRequest &request) {
    std::string folder = SoundFolder(request.config_dir, request.view.sound_path);
    struct stat info;
    std::string why = stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                          ? "none of its recordings (" + Joined(said.pieces) + ") in " + folder +
                                " could be played"
                          : "its sound folder " + folder + ", named by [SoundPath], is missing";
    return "nothing of the announcement could be heard: " + why;
}

struct SayArguments {
    std::optional<int64_t> at;
    std::optional<std::string> voice, to, config_dir;
    bool help = false;
};

// false with the usage error in `error`.
bool ParseSayArguments(const std::vector<std::string> &args, SayArguments &parsed,
                       std::string &error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool has_value = i + 1 < args.size();
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
        } else if ((arg == "--voice" || arg == "--to" || arg == "--config-dir") && !has_value) {
            error = arg + " needs a value";
            return false;
        } else if (arg == "--voice") {
            parsed.voice = args[++i];
        } else if (arg == "--to") {
            parsed.to = args[++i];
        } else if (arg == "--config-dir") {
            parsed.config_dir = args[++i];
        } else if (!parsed.at && arg.size() == 5 && ParseClockTime(arg, false)) {
            parsed.at = ParseClockTime(arg, false);
        } else {
            error = "unexpected argument '" + arg + "' (a time is HH:MM)";
            return false;
        }
    }
    return true;
}

// The configuration the module reads, in a folder of its own when --voice
// names another pack than [SoundPath]; removed with what it holds.
class ConfigCopy {
public:
    ConfigCopy() = default;
    ConfigCopy(const ConfigCopy &) = delete;
    ConfigCopy &operator=(const ConfigCopy &) = delete;
    ~ConfigCopy() {
        if (folder_.empty()) return;
        unlink(file_.c_str());
        rmdir(folder_.c_str());
        TemporaryFiles::Drop(file_slot_);
        TemporaryFiles::Drop(folder_slot_);
    }
    bool Make(const std::string &text, std::string &error) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zandelorix-XXXXXX";
        folder_slot_ = TemporaryFiles::Make(pattern, TemporaryFiles::kFolder);
        if (folder_slot_ < 0) {
            error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
            return false;
        }
        folder_ = pattern;
        file_ = folder_ + "/" + kConfigFileName;
        file_slot_ = TemporaryFiles::Keep(file_, TemporaryFiles::kFile);
        std::ofstream(file_, std::ios::binary) << text;
        return true;
    }
    const std::string &folder() const { return folder_; }

private:
    std::string folder_, file_;
    int folder_slot_ = -1, file_slot_ = -1;
};

}  // namespace

int RunSayCommand(const std::vector<std::string> &args) {
    TemporaryFiles::WatchEndings();
#if !defined(__SANITIZE_ADDRESS__)  // whose sanitizer tells more of a crash
    InstallCrashGuard();
#endif
    SayArguments parsed;
    std::string error;
    if (!ParseSayArguments(args, parsed, error)) return SayUsage(error);
    if (parsed.help) {
        std::printf(
            "Usage: %s %s\n"
            "Speaks the time HH:MM (default: now) once, through the module with the\n"
            "configuration of DIR, to the audio device or to FILE.wav. --voice takes\n"
            "the installed voice pack PACK (ru, ru-espeak, uk, en) instead of [SoundPath].\n",
            ProgramName(), kSayUsage);
        return 0;
    }
    SayRequest request;
    request.minute_ms = parsed.at.value_or(HandsetClock::LocalTimeOfDayMs()) / 60000 * 60000;
    Layout layout = FindLayout();
    std::string pack;
    if (parsed.voice) {
        pack = VoicePackDir(layout, *parsed.voice);
        if (pack.empty()) return SayUsage(NoVoicePackText(layout, *parsed.voice));
    }
    std::string dir;
    if (!PrepareConfigDir(parsed.config_dir, dir, error)) return SayUsage(error);
    std::string path = dir + "/" + kConfigFileName, text;
    FileReading reading = ReadRegularFile(path, kMaxConfigBytes, text, error);
    if (reading == FileReading::TooLarge) {
        error += ", more than the " + std::to_string(kMaxConfigBytes) + " the module can be given";
    }
    if (reading != FileReading::Read) return SayFailed("cannot read " + path + ": " + error);
    if (parsed.voice) text = WithSoundPath(text, pack);
    request.view = ReadModuleView(text);
    std::string problem = PlayCombinationProblem(request.view, path);
    if (!problem.empty()) return SayFailed(problem);
    if (!TakeHandsetSettings(dir, request.minute_ms + 500, request, error)) return SayUsage(error);

    request.config_dir = dir;
    ConfigCopy copy;
    if (parsed.voice) {
        if (!copy.Make(text, error)) return SayFailed(error);
        request.config_dir = copy.folder();
    }
    FilePart part;
    std::string wav_failure;
    std::unique_ptr<AudioOutput> output;
    if (parsed.to) {
        std::string sounds = SoundFolder(request.config_dir, request.view.sound_path);
        problem = TargetProblem(*parsed.to, KeptFiles(path, sounds, request.view.extension));
        if (!problem.empty()) return SayFailed("--to " + problem + "; nothing was written");
        signal(SIGXFSZ, SIG_IGN);  // a file too large is a write that fails, said below
        if (!part.Make(*parsed.to, error)) return SayFailed(error);
        output = OpenAudioOutput("wav:" + part.path(), nullptr, error);
        if (output) output = std::make_unique<WatchedWav>(std::move(output), wav_failure);
    } else {
        output = OpenAudioOutput("sdl", nullptr, error, true);
        if (!output)
            error = "no audio device: " + error + "; --to FILE.wav writes the time to a file";
    }
    if (!output) return SayFailed(error);

    Warn warn = [](const std::string &warning) {
        std::fprintf(stderr, "%s: warning: %s\n", ProgramName(), warning.c_str());
    };
    Announcement said;
    bool spoken;
    {
        SoundQueue sounds(std::move(output), warn);
        spoken = Speak(request, sounds, warn, said, error);
    }  // the file closed, the device played out
    if (!spoken) return SayFailed(error);
    if (said.pieces.empty()) {
        return SayFailed("the module said nothing on its play combination" +
                         std::string(request.silent ? ": the handset is in silent mode, in the "
                                                      "quiet hours of zandelorix.conf"
                                                    : ""));
    }
    if (!wav_failure.empty()) {
        return SayFailed("cannot write " + WavFailure(wav_failure, part.path(), *parsed.to) +
                         "; nothing was written");
    }
    if (!said.heard) return SayFailed(NothingHeard(said, request));
    if (parsed.to && !part.Commit(error)) return SayFailed(error);
    std::string minute = FormatClock(request.minute_ms).substr(0, 5);
    std::printf("%s %s%s\n", minute.c_str(), Joined(said.pieces).c_str(),
                parsed.to ? (" -> " + *parsed.to).c_str() : "");
    return 0;
}

}  // namespace handset
