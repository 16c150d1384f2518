// The resident clock and a real sound server that comes and goes: a
// PulseAudio server of the test's own (its own runtime folders and socket,
// no user's default, a null sink), started after the clock, and killed
// and started again while the clock runs. What reached the server is
// recorded from the null sink's monitor with parec and judged by its
// loudest sample; `zandelorix status`, the log and the trace say what the
// clock made of it. Keys come through the control socket; every wait is
// for a condition, its patience only bounding a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "testing/eventually.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

using namespace std::chrono_literals;

constexpr char kPulseAudio[] = "/usr/bin/pulseaudio";
constexpr char kParec[] = "/usr/bin/parec";
constexpr char kSink[] = "zx_sink";
constexpr int kRate = 22050;  // the handset's own: nothing is resampled
// The recordings are a tone of 2000 / 32768; silence is 0.
constexpr double kHeard = 1000.0 / 32768;
// Time enough for the back-off to try again after the server came back.
constexpr auto kBackOffPatience = 90s;

const char kConfig[] =
    "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 0\n[DelayTime] 50\n";

bool Accepts(const std::string &socket_path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The server: started on demand, killed as by a crash, and gone with the
// test whatever ends it.
class PulseServer {
public:
    explicit PulseServer(const TempDir &dir) : dir_(dir) {
        for (const char *folder : {"pulse", "pulse-home", "pulse-runtime"}) MakeDir(dir / folder);
        chmod((dir / "pulse-runtime").c_str(), 0700);
        WriteFile(dir / "client.conf", "autospawn = no\n");
    }

    // Started, with its sink, and taking clients; false when it did not.
    bool Start() {
        SpawnOptions options;
        options.program = kPulseAudio;
        options.stdin_path = "/dev/null";
        options.stderr_path = dir_ / ("pulse-" + std::to_string(++starts_) + ".log");
        options.dies_with_test = true;
        // Of its own: no user's configuration, runtime folder, cookie or bus.
        options.env = {"HOME=" + dir_ / "pulse-home",
                       "XDG_CONFIG_HOME=" + dir_ / "pulse-home",
                       "XDG_RUNTIME_DIR=" + dir_ / "pulse-runtime",
                       "PULSE_RUNTIME_PATH=" + dir_ / "pulse-runtime",
                       "PULSE_STATE_PATH=" + dir_ / "pulse-home",
                       "DBUS_SESSION_BUS_ADDRESS=",
                       "DISPLAY="};
        // No default script (-n); the sink before the socket, so that a
        // client that reaches it finds the sink. As root it runs as the
        // user it is, without --system.
        process_ = std::make_unique<HandsetProcess>(
            std::vector<std::string>{
                "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no",
                "--high-priority=no", "--log-target=stderr", "-L",
                "module-null-sink sink_name=" + std::string(kSink) +
                    " rate=" + std::to_string(kRate) + " channels=1",
                "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + Socket()},
            options);
        return Eventually([&] { return Accepts(Socket()); });
    }

    void Kill() { process_.reset(); }

    std::string Socket() const { return dir_ / "pulse/native"; }
    std::string Log() const {
        return ReadFile(dir_ / ("pulse-" + std::to_string(starts_) + ".log"));
    }

    // What a client of this server, and of no other, is started with.
    std::vector<std::string> ClientEnv() const {
        return {"PULSE_SERVER=unix:" + Socket(), "PULSE_CLIENTCONFIG=" + dir_ / "client.conf",
                "PULSE_RUNTIME_PATH=" + dir_ / "pulse-runtime", "PULSE_SINK=" + std::string(kSink),
                "SDL_AUDIODRIVER=pulseaudio"};
    }

private:
    const TempDir &dir_;
    std::unique_ptr<HandsetProcess> process_;
    int starts_ = 0;
};

// parec on the null sink's monitor, raw samples into a file.
class Recording {
public:
    Recording(const PulseServer &server, const std::string &path) : path_(path) {
        SpawnOptions options;
        options.program = "/bin/sh";
        options.env = server.ClientEnv();
        options.stdin_path = "/dev/null";
        options.stderr_path = path + ".log";
        options.dies_with_test = true;
        process_ = std::make_unique<HandsetProcess>(
            std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >\"$FILE\"", kParec,
                                     "--device=" + std::string(kSink) + ".monitor",
                                     "--format=s16le", "--rate=" + std::to_string(kRate),
                                     "--channels=1", "--raw", "--latency-msec=20"},
            WithFile(options, path));
    }
    // The monitor gives silence while nothing plays: samples coming means
    // the recording runs.
    bool Running() const {
        return Eventually([&] { return ReadFile(path_).size() >= 2 * kRate / 10; });
    }
    // The loudest sample so far, 0 to 1.
    double Peak() const {
        std::string raw = ReadFile(path_);
        int peak = 0;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            int sample = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) |
                                              static_cast<uint8_t>(raw[i + 1]) << 8);
            peak = std::max(peak, std::abs(sample));
        }
        return peak / 32768.0;
    }
    bool Hears() const {
        return Eventually([&] { return Peak() >= kHeard; });
    }

private:
    static SpawnOptions WithFile(SpawnOptions options, const std::string &path) {
        options.env.push_back("FILE=" + path);
        return options;
    }
    std::string path_;
    std::unique_ptr<HandsetProcess> process_;
};

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(kPulseAudio, X_OK), 0) << kPulseAudio << ": install pulseaudio";
        ASSERT_EQ(access(kParec, X_OK), 0) << kParec << ": install pulseaudio-utils";
        MakeDir(dir_ / "config");
        // Long enough that the server can be killed while one plays.
        MakeSoundFolder(dir_ / "config/sounds", "wav", 1500, kRate);
        WriteFile(dir_ / "config/Zandelorix.ini", kConfig);
        MakeDir(dir_ / "run");
        MakeDir(dir_ / "home");
        env_ = server_.ClientEnv();
        env_.insert(env_.end(),
                    {"XDG_RUNTIME_DIR=" + dir_ / "run", "HOME=" + dir_ / "home",
                     "DBUS_SESSION_BUS_ADDRESS=", "GSETTINGS_BACKEND=", "XDG_CURRENT_DESKTOP=",
                     "LSAN_OPTIONS=print_suppressions=0:suppressions=" ZX_RELIABILITY_DIR
                     "/lsan.supp"});
    }

    // The resident clock as the unit starts it (no terminal, the default
    // audio output), on a clock that keeps time from 10:00:00, with its
    // trace; once the module is resident.
    void StartResident() {
        SpawnOptions options;
        options.env = env_;
        options.stdin_path = "/dev/null";
        options.stderr_path = dir_ / "resident.log";
        options.dies_with_test = true;
        resident_ = std::make_unique<HandsetProcess>(
            std::vector<std::string>{"--clock", "10:00:00", "--config-dir", dir_ / "config",
                                     "--trace=" + dir_ / "trace.txt"},
            options);
        ASSERT_TRUE(Eventually([&] { return Status("module") == "resident"; })) << Log();
    }

    RunResult Control(const std::vector<std::string> &command) {
        SpawnOptions options;
        options.env = env_;
        return RunHandset(command, options);
    }
    void Speak() {
        RunResult key = Control({"key", "PLAY", "SHORT_PRESS"});
        ASSERT_EQ(key.exit_code, 0) << key.err;
        EXPECT_EQ(key.out, "key PLAY SHORT_PRESS: consumed (-1)\n");
    }
    // A line of `status` without its label: "audio" -> "PulseAudio ...".
    std::string Status(const std::string &field) {
        RunResult r = Control({"status"});
        return LabelledValue(r.out, field).value_or("(no " + field + " in: " + r.out + r.err + ")");
    }
    bool AudioBecomes(const std::function<bool(const std::string &)> &wanted,
                      std::chrono::milliseconds patience = 30s) {
        return Eventually([&] { return wanted(Status("audio")); }, patience);
    }
    static bool NoneSince(const std::string &audio, const std::string &why) {
        return audio.rfind("none since 10:0", 0) == 0 &&
               audio.find(" (" + why) != std::string::npos && audio.size() > 14 &&
               audio.compare(audio.size() - 14, 14, ", trying again") == 0;
    }
    std::string Log() const { return ReadFile(dir_ / "resident.log"); }
    std::vector<TraceLine> Trace() const { return ParseTrace(ReadFile(dir_ / "trace.txt")); }
    // What was said, in its order: "lost", "back", "unheard".
    std::vector<std::string> DeviceStory() const {
        std::vector<std::string> story;
        for (const std::string &line : Lines(Log())) {
            if (line.find(": warning: audio lost: ") != std::string::npos) story.push_back("lost");
            if (line.find(": audio: back on ") != std::string::npos) story.push_back("back");
            if (line.find(": audio: an announcement went unheard") != std::string::npos)
                story.push_back("unheard");
        }
        return story;
    }

    TempDir dir_;
    PulseServer server_{dir_};
    std::vector<std::string> env_;
    std::unique_ptr<HandsetProcess> resident_;
};

constexpr char kNullSink[] = "PulseAudio (Null Output)";

// Started before the server, as a login unit may be: no device, said once,
// and the status says since when and why; once the server is there, the
// next announcement is heard and the status names the server's sink.
TEST_F(SoundServerTest, AClockStartedBeforeTheServerIsHeardOnceItComes) {
    StartResident();
    const std::string none = Status("audio");
    EXPECT_TRUE(NoneSince(none, "SDL audio: ")) << none;
    EXPECT_EQ(Count(Log(), "warning: no audio device: trying again; --audio wav:FILE records it"),
              1u)
        << Log();

    ASSERT_TRUE(server_.Start()) << server_.Log();
    Recording recording(server_, dir_ / "after-start.raw");
    ASSERT_TRUE(recording.Running()) << ReadFile(dir_ / "after-start.raw.log");
    Speak();
    EXPECT_TRUE(recording.Hears()) << "loudest sample " << recording.Peak() << "\n" << Log();
    RecordProperty("peak_after_a_late_start", std::to_string(recording.Peak()));
    EXPECT_TRUE(AudioBecomes([](const std::string &a) { return a == kNullSink; })) << Log();
    EXPECT_EQ(DeviceStory(), std::vector<std::string>{"back"}) << Log();
    EXPECT_NE(Log().find("audio: back on PulseAudio (Null Output)\n"), std::string::npos);

    // The trace says it in the same order, the announcement with its pieces.
    std::vector<TraceLine> trace = Trace();
    EXPECT_EQ(LinesStartingWith(trace, "announce 10.wav 80.wav 00.wav 90.wav").size(), 1u);
    EXPECT_EQ(LinesStartingWith(trace, "audio: back on ").size(), 1u);
}

// Killed while an announcement plays: the loss is said once and shows in
// the status; started again, the server is found by the attempts in the
// background, and the next announcement is heard.
TEST_F(SoundServerTest, AServerKilledWhilePlayingAndStartedAgainIsHeardAgain) {
    ASSERT_TRUE(server_.Start()) << server_.Log();
    StartResident();
    EXPECT_EQ(Status("audio"), kNullSink);
    {
        Recording before(server_, dir_ / "before.raw");
        ASSERT_TRUE(before.Running());
        Speak();
        ASSERT_TRUE(before.Hears()) << "loudest sample " << before.Peak() << "\n" << Log();
        RecordProperty("peak_before_the_kill", std::to_string(before.Peak()));
        server_.Kill();  // the announcement has six seconds to go
    }
    EXPECT_TRUE(AudioBecomes([](const std::string &a) {
        return NoneSince(a, "the device was lost), trying again");
    })) << Status("audio")
        << "\n"
        << Log();
    EXPECT_EQ(DeviceStory(), std::vector<std::string>{"lost"}) << Log();

    ASSERT_TRUE(server_.Start()) << server_.Log();
    Recording after(server_, dir_ / "after.raw");
    ASSERT_TRUE(after.Running());
    EXPECT_TRUE(AudioBecomes([](const std::string &a) { return a == kNullSink; }, kBackOffPatience))
        << Status("audio") << "\n"
        << Log();
    Speak();
    EXPECT_TRUE(after.Hears()) << "loudest sample " << after.Peak() << "\n" << Log();
    RecordProperty("peak_after_the_restart", std::to_string(after.Peak()));
    EXPECT_EQ(DeviceStory(), (std::vector<std::string>{"lost", "back"})) << Log();

    std::vector<TraceLine> trace = Trace();
    EXPECT_EQ(LinesStartingWith(trace, "announce ").size(), 2u);
    EXPECT_EQ(LinesStartingWith(trace, "warning: audio lost: the device was lost").size(), 1u);
}

}  // namespace
}  // namespace reliability
