// Sound files that cannot be played as they should: each is warned about
// once however often it is asked for, the announcement goes on with the
// other pieces and the pauses, and the handset keeps delivering ticks and
// keys on time. The wav output holds exactly what could be played.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "handset/audio/sound_queue.h"
#include "testing/announcements.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

constexpr int kPieceMs = 200;  // each recording
constexpr int kPauseMs = 120;  // DelayTime
constexpr int64_t kPieceSamples = int64_t{kPieceMs} * handset::kOutputRate / 1000;
constexpr int64_t kPauseSamples = handset::SilenceSamples(kPauseMs);
// A longer piece is cut there.
constexpr int64_t kLongestSamples = int64_t{handset::kMaxPieceMs} * handset::kOutputRate / 1000;

// 10:45 by the schedule, 10:47 twice by the play combination (the second
// while the first plays), 11:00 by the schedule.
const char kScript[] =
    "10:47:10 key STAR SHORT_PRESS\n"
    "10:47:40 key STAR SHORT_PRESS\n"
    "10:47:41 key LEFT SHORT_PRESS\n";
const std::vector<std::pair<std::string, std::vector<std::string>>> kAnnouncements = {
    {"10:45:00.500", ExpectedFiles(10, 45)},
    {"10:47:10.000", ExpectedFiles(10, 47)},
    {"10:47:40.000", ExpectedFiles(10, 47)},
    {"11:00:00.500", ExpectedFiles(11, 0)},
};

struct SoundCase {
    const char *name;
    bool folder_missing;
    // Spoils 07.wav, which 10:47 uses twice; gives the samples it still
    // plays and the part of the one warning about it.
    std::function<void(const std::string &path)> spoil;
    int64_t samples_of_07;
    std::string warning;
};

const SoundCase kCases[] = {
    {"folder_missing", true, nullptr, 0, "does not exist"},
    {"one_file_missing", false, [](const std::string &p) { unlink(p.c_str()); }, 0, "no such file"},
    {"truncated", false,
     [](const std::string &p) {
         std::string wav = WavBytes(kPieceMs);
         WriteFile(p, wav.substr(0, 44 + (wav.size() - 44) / 2));
     },
     kPieceSamples / 2, "truncated"},
    {"not_a_sound", false, [](const std::string &p) { WriteFile(p, "no sound in here\n"); }, 0,
     "not a sound file"},
    {"directory", false,
     [](const std::string &p) {
         unlink(p.c_str());
         MakeDir(p);
     },
     0, "is a directory"},
    {"ten_minutes_long", false, [](const std::string &p) { WriteFile(p, WavBytes(600000)); },
     kLongestSamples, "longer than"},
};

// Shown by name in test lists.
void PrintTo(const SoundCase &c, std::ostream *out) { *out << c.name; }

class SoundFaultTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundFaultTest, WarnedOnceAnnouncementGoesOnHandsetResponsive) {
    const SoundCase &c = GetParam();
    TempDir dir;
    std::string sounds = dir / "sounds";
    if (!c.folder_missing) {
        MakeSoundFolder(sounds, "wav", kPieceMs);
        c.spoil(sounds + "/07.wav");
    }
    WriteFile(dir / "Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n"
              "[ExitKeyMode] LONG_PRESS\n[SoundPath] " +
                  sounds + "\n[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 120\n");
    WriteFile(dir / "keys.script", kScript);
    RunResult run = RunHandset({"--virtual", "--clock", "10:44:58", "--for", "16m", "--config-dir",
                                dir.path(), "--script", dir / "keys.script", "--audio",
                                "wav:" + (dir / "out.wav"), "--trace=/dev/stdout"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);

    // Every announcement whole, at its time.
    std::vector<std::pair<std::string, std::vector<std::string>>> announced;
    for (const TraceLine &line : LinesStartingWith(trace, "announce ")) {
        std::vector<std::string> files;
        std::istringstream words(line.text.substr(9));
        for (std::string w; words >> w;) files.push_back(w);
        announced.emplace_back(ClockText(line.time_of_day_ms), files);
    }
    EXPECT_EQ(announced, kAnnouncements);
    size_t pieces = 0;
    for (const auto &a : kAnnouncements) pieces += a.second.size();
    EXPECT_EQ(LinesStartingWith(trace, "0x185 Pause").size(), pieces);

    // Responsive: a tick every second throughout, keys answered at once.
    EXPECT_EQ(LinesStartingWith(trace, "0x128 TimerRestart").size(), 16u * 60u - 1u);
    auto keys = LinesStartingWith(trace, "NewKey -> ");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(ClockText(keys[1].time_of_day_ms) + " " + keys[1].text,
              "10:47:40.000 NewKey -> -1 consumed");
    EXPECT_EQ(ClockText(keys[2].time_of_day_ms) + " " + keys[2].text,
              "10:47:41.000 NewKey -> 0 passed on");

    // Each file that cannot be played warned about once, by name.
    std::set<std::string> files;
    for (const auto &a : kAnnouncements) files.insert(a.second.begin(), a.second.end());
    std::map<std::string, int> warned;
    for (const TraceLine &line : LinesStartingWith(trace, "warning: ")) {
        for (const std::string &file : files) {
            if (line.text.find("/" + file) != std::string::npos) ++warned[file];
        }
        EXPECT_NE(line.text.find(c.warning), std::string::npos) << line.text;
    }
    if (c.folder_missing) {
        // Said once, at the start, of the folder; no file of it warned about.
        auto warnings = LinesStartingWith(trace, "warning: ");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].text.find("the sound folder " + sounds + " does not exist"),
                  std::string::npos)
            << warnings[0].text;
        EXPECT_EQ(ClockText(warnings[0].time_of_day_ms), "10:44:58.000");
        EXPECT_TRUE(warned.empty());
    } else {
        EXPECT_EQ(warned, (std::map<std::string, int>{{"07.wav", 1}}));
    }

    // What was played: every good piece and every pause, back to back.
    int64_t want = 0;
    for (const auto &a : kAnnouncements) {
        for (const std::string &file : a.second) {
            want += kPauseSamples;
            if (c.folder_missing) continue;
            want += file == "07.wav" ? c.samples_of_07 : kPieceSamples;
        }
    }
    struct stat out;
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &out), 0);
    EXPECT_EQ((out.st_size - 44) / 2, want);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// No audio device at start: auto says so once and goes on without one,
// trying again; sdl, asked for by name, is refused with the reason.
TEST(AudioDeviceTest, NoneAtStart) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini",
              "[SoundPath] sounds\n[SoundsExtention] wav\n"
              "[AutoPlayTime] 15\n[PlayKey] STAR\n[ExitKey] DIEZ\n");
    SpawnOptions no_device;
    no_device.env = {"SDL_AUDIODRIVER=no-such-driver"};
    std::vector<std::string> args = {"--virtual", "--clock",      "10:44:58", "--for",
                                     "5s",        "--config-dir", dir.path()};

    auto with_audio = [&](const std::string &audio) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--audio", audio});
        return RunHandset(a, no_device);
    };
    RunResult automatic = with_audio("auto");
    EXPECT_EQ(automatic.exit_code, 0) << automatic.err;
    size_t first = automatic.err.find("warning");
    ASSERT_NE(first, std::string::npos) << "auto says that no device opened";
    EXPECT_EQ(automatic.err.find("warning", first + 1), std::string::npos) << automatic.err;
    EXPECT_NE(automatic.out.find("10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav"),
              std::string::npos)
        << automatic.out;

    // As a terminal shows both outputs: the module's name, then one short
    // line in plain words that says how to hear it all the same.
    SpawnOptions merged = no_device;
    merged.program = "/bin/sh";
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", HandsetPath()};
    shell.insert(shell.end(), args.begin(), args.end());
    shell.insert(shell.end(), {"--audio", "auto"});
    std::vector<std::string> lines = Lines(RunHandset(shell, merged).out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Zandelorix ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1],
              "handset: warning: no audio device: trying again; --audio wav:FILE "
              "records it");
    EXPECT_LE(lines[1].size(), 80u);

    RunResult sdl = with_audio("sdl");
    EXPECT_EQ(sdl.exit_code, 1);
    EXPECT_NE(sdl.err.find("audio output sdl"), std::string::npos) << sdl.err;
}

// How many ticks the trace has after line `from` and before line `to`. A
// tick comes at its time or, when the handset woke late, at once; those
// a late wake stepped over do not come, so a run on a clock that keeps
// time is judged by ticks in a span, never by their count in it.
size_t TicksBetween(const std::vector<TraceLine> &trace, size_t from, size_t to) {
    size_t ticks = 0;
    for (size_t i = from + 1; i < to && i < trace.size(); ++i) {
        ticks += trace[i].text.rfind("0x128 TimerRestart", 0) == 0;
    }
    return ticks;
}

// The index of the first line from `from` whose text starts with `prefix`;
// the trace's size when there is none.
size_t IndexOf(const std::vector<TraceLine> &trace, const std::string &prefix, size_t from = 0) {
    for (size_t i = from; i < trace.size(); ++i) {
        if (trace[i].text.rfind(prefix, 0) == 0) return i;
    }
    return trace.size();
}

// A key every `every_ms` from `first_ms`, `count` of them, and quit at
// `quit_ms`: a run whose end is an event of its own, so that every key is
// delivered before it, however late the handset wakes.
std::string KeysThenQuit(int64_t first_ms, int64_t every_ms, int count, int64_t quit_ms) {
    std::string script;
    for (int n = 0; n < count; ++n) {
        script += ClockText(first_ms + n * every_ms).substr(0, 8) + " key STAR SHORT_PRESS\n";
    }
    return script + ClockText(quit_ms).substr(0, 8) + " quit\n";
}

constexpr int64_t kSecondMs = 1000;
constexpr int64_t At(int h, int m, int s) { return ((h * 60 + m) * 60 + s) * kSecondMs; }

// The device lost while playing, as SDL reports it: SDL's disk driver
// writing to /dev/full finds it cannot write and marks the device removed.
// The loss is said, the device tried again and found (the disk driver opens
// /dev/full again) and said to be back, and the next announcement loses it
// again: lost and back alternate in the trace. Every key is answered and
// the ticks go on. The disk driver plays in real time: a clock that keeps
// time, ten times faster (about two seconds); the run ends with a quit of
// the script's, so the trace says the same however late the handset wakes.
TEST(AudioDeviceTest, LostWhilePlayingIsTriedAgainAndFound) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini",
              "[SoundPath] sounds\n[SoundsExtention] wav\n"
              "[AutoPlayTime] 0\n[PlayKey] STAR\n"
              "[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n");
    WriteFile(dir / "keys.script", KeysThenQuit(At(10, 45, 1), 10 * kSecondMs, 2, At(10, 45, 20)));
    SpawnOptions lost_device;
    lost_device.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/full",
                       "LSAN_OPTIONS=print_suppressions=0:suppressions=" ZX_RELIABILITY_DIR
                       "/lsan.supp"};
    RunResult run =
        RunHandset({"--clock", "10:44:58", "--speed", "10", "--config-dir", dir.path(), "--script",
                    dir / "keys.script", "--audio", "sdl", "--trace=/dev/stdout"},
                   lost_device);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);

    auto announced = LinesStartingWith(trace, "announce ");
    ASSERT_EQ(announced.size(), 2u) << run.out;
    for (const TraceLine &line : announced) {
        EXPECT_EQ(line.text, "announce 10.wav 80.wav 40.wav 05.wav 90.wav");
    }
    EXPECT_EQ(LinesStartingWith(trace, "NewKey -> -1 consumed").size(), 2u);
    // Lost while playing: after the first recording was given to the
    // device. The announcement's own line comes once the key's call has
    // given them all, which a late wake can put after the loss.
    const size_t lost = IndexOf(trace, "warning: ");
    EXPECT_GT(lost, IndexOf(trace, "0x1b2 PlaySound")) << run.out;
    // The ticks went on after the loss.
    EXPECT_GT(TicksBetween(trace, lost, IndexOf(trace, "quit")), 0u) << run.out;

    // What became of the device, in order: L lost, B back.
    std::string story;
    for (const TraceLine &line : trace) {
        if (line.text.rfind("warning: ", 0) == 0) {
            EXPECT_EQ(line.text,
                      "warning: audio lost: the device was lost; trying again, "
                      "nothing is heard meanwhile");
            story += 'L';
        }
        if (line.text.rfind("audio: back", 0) == 0) {
            EXPECT_EQ(line.text, "audio: back on SDL disk");
            story += 'B';
        }
    }
    ASSERT_GE(story.size(), 2u) << run.out;
    for (size_t i = 0; i < story.size(); ++i) EXPECT_EQ(story[i], i % 2 ? 'B' : 'L') << story;
}

// Reads a FIFO to its end once told to, or by itself after a minute: a
// handset held up by its device goes on then, and the test fails instead
// of waiting for ever. The device closes and opens the FIFO again between
// announcements; a writer of the reader's own keeps a read in such a
// moment from seeing the end, which comes only once the handset has ended.
class FifoReader {
public:
    FifoReader(int fd, const std::string &path)
        : fd_(fd),
          writer_(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)),
          thread_([this] { Run(); }) {}
    ~FifoReader() {
        Go();
        CloseWriter();
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool HoldsItOpen() const { return writer_ >= 0; }
    void Go() {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = true;
        wake_.notify_all();
    }
    // After the writer has gone: all it wrote, and whether the reading
    // began by itself.
    std::string Finish(bool &began_by_itself) {
        Go();
        CloseWriter();
        thread_.join();
        began_by_itself = by_itself_;
        return std::move(read_);
    }

private:
    void CloseWriter() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }
    void Run() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            by_itself_ = !wake_.wait_for(lock, std::chrono::minutes(1), [this] { return go_; });
        }
        fcntl(fd_, F_SETFL, 0);  // reads wait for the writer
        char chunk[4096];
        for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) != 0;) {
            if (n > 0) read_.append(chunk, static_cast<size_t>(n));
            if (n < 0 && errno != EINTR) break;
        }
    }

    int fd_;
    int writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool go_ = false;
    bool by_itself_ = false;
    std::string read_;
    std::thread thread_;
};

// A device that stops taking samples never holds the handset up. SDL's
// disk driver writes to a FIFO the test reads nothing from until the end,
// its pipe made as small as it goes: the driver's writes soon wait, and
// with them the close and the open of the device, each on its own thread.
// Meanwhile every key is answered, the ticks go on and every
// announcement is made, as the trace read as it comes shows; only then does
// the test read, and the handset plays what waited and ends. Recordings of
// a millisecond, so that each announcement is one buffer and the device
// closes after each; a clock four times faster than real time.
TEST(AudioDeviceTest, KeysWhileTheDeviceStallsAreHandled) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds", "wav", 1, handset::kOutputRate);  // as played: no resampling
    WriteFile(dir / "Zandelorix.ini",
              "[SoundPath] sounds\n[SoundsExtention] wav\n"
              "[AutoPlayTime] 0\n[DelayTime] 0\n[PlayKey] STAR\n"
              "[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n");
    constexpr int kKeys = 6;
    WriteFile(dir / "keys.script", KeysThenQuit(At(10, 41, 0), kSecondMs, kKeys, At(10, 41, 8)));
    const std::string fifo = dir / "device.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int capacity = fcntl(fd, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    FifoReader reader(fd, fifo);
    ASSERT_TRUE(reader.HoldsItOpen());

    SpawnOptions stalling;
    stalling.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo,
                    "LSAN_OPTIONS=print_suppressions=0:suppressions=" ZX_RELIABILITY_DIR
                    "/lsan.supp"};
    stalling.stderr_path = dir / "stderr.txt";
    HandsetProcess handset({"--clock", "10:40:58", "--speed", "4", "--config-dir", dir.path(),
                            "--script", dir / "keys.script", "--audio", "sdl",
                            "--trace=/dev/stdout"},
                           stalling);
    std::vector<TraceLine> trace;
    for (std::string line; handset.ReadLine(line);) {
        if (auto parsed = ParseTraceLine(line)) trace.push_back(*parsed);
        if (line.find(" quit: the sound queue has drained") != std::string::npos) break;
    }
    reader.Go();
    RunResult end = handset.Wait();
    bool read_by_itself = false;
    std::string played = reader.Finish(read_by_itself);
    EXPECT_FALSE(read_by_itself) << "the handset waited for its device";
    EXPECT_EQ(end.exit_code, 0) << ReadFile(dir / "stderr.txt");

    // All of it while the device waited for the test.
    EXPECT_EQ(LinesStartingWith(trace, "NewKey -> -1 consumed").size(), size_t{kKeys});
    EXPECT_EQ(LinesStartingWith(trace, "announce ").size(), size_t{kKeys});
    EXPECT_GT(TicksBetween(trace, IndexOf(trace, "announce "), IndexOf(trace, "quit")), 0u);
    EXPECT_TRUE(LinesStartingWith(trace, "warning: ").empty());

    // Then what waited was played. The recordings are a tone, where a
    // device with nothing queued plays silence.
    EXPECT_GT(played.size(), static_cast<size_t>(capacity)) << "the device waited for the test";
    size_t sounding = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        sounding += played[i] != 0 || played[i + 1] != 0;
    }
    EXPECT_GT(sounding, 0u) << played.size() << " bytes played";
}

}  // namespace
}  // namespace reliability
