// The resident clock as a service runs it: started with no terminal
// (standard input /dev/null), reached by the control commands of other
// processes, following a private session bus with a stand-in
// notifications service, a GNOME setting and a capture device held open,
// and ended by quit or SIGTERM. Every wait is for a condition, with a
// generous time-out.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "testing/handset_runner.h"

namespace harness {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;
constexpr uid_t kNobody = 65534;

const char kConfig[] =
    "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 0\n[DelayTime] 50\n"
    "[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n[CheckCameraBook] on\n";

// Waits for `holds` to come true; false when it did not in time.
bool Eventually(const std::function<bool()> &holds) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return holds();
}

// A private session bus for one test, from a configuration of its own.
class PrivateBus {
public:
    explicit PrivateBus(const TempDir &dir) {
        WriteFile(dir / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" + dir / "bus" +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        options.stderr_path = dir / "bus.log";
        daemon_ = std::make_unique<HandsetProcess>(
            std::vector<std::string>{"--config-file=" + dir / "bus.conf", "--nofork",
                                     "--print-address"},
            options);
        if (!daemon_->ReadLine(address_)) address_.clear();
    }
    const std::string &Address() const { return address_; }
    // The bus goes away, as when the session ends.
    void Stop() { daemon_.reset(); }

private:
    std::unique_ptr<HandsetProcess> daemon_;
    std::string address_;
};

// The stand-in org.freedesktop.Notifications on that bus.
class StandIn {
public:
    StandIn(const PrivateBus &bus, const TempDir &dir) {
        SpawnOptions options;
        options.program = ZX_STANDIN_PATH;
        options.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()};
        options.stderr_path = dir / "standin.log";
        options.keep_stdin = true;
        process_ = std::make_unique<HandsetProcess>(std::vector<std::string>{}, options);
        std::string line;
        ready_ = process_->ReadLine(line) && line == "ready";
    }
    bool Ready() const { return ready_; }
    // Sends a command and returns the line that says it is done.
    std::string Do(const std::string &command) {
        process_->Write(command + "\n");
        std::string line;
        return process_->ReadLine(line) ? line : "(ended)";
    }
    ~StandIn() {
        process_->Write("quit\n");
        process_->Wait();
    }

private:
    std::unique_ptr<HandsetProcess> process_;
    bool ready_ = false;
};

class ResidentTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDir(dir_ / "config");
        MakeSoundFolder(dir_ / "config/sounds", "wav", 100);
        WriteFile(dir_ / "config/Zandelorix.ini", kConfig);
        MakeDir(dir_ / "run");
        chmod((dir_ / "run").c_str(), 0755);  // searchable, for a client of another user
        MakeDir(dir_ / "home");
        env_ = {"XDG_RUNTIME_DIR=" + dir_ / "run", "HOME=" + dir_ / "home",
                "DBUS_SESSION_BUS_ADDRESS=", "GSETTINGS_BACKEND=", "XDG_CURRENT_DESKTOP="};
    }

    // A resident clock with standard input from /dev/null, on a clock that
    // keeps time from 10:00:00, with `extra` options; waits until it
    // answers with the module resident (main is called half a second in).
    std::unique_ptr<HandsetProcess> StartResident(const std::vector<std::string> &extra = {}) {
        SpawnOptions options;
        options.env = env_;
        options.stdin_path = "/dev/null";
        options.stderr_path = dir_ / "resident.log";
        std::vector<std::string> args = {"--clock", "10:00:00", "--audio", "null",
                                         "--config-dir", dir_ / "config"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto resident = std::make_unique<HandsetProcess>(args, options);
        std::string name;
        EXPECT_TRUE(resident->ReadLine(name) && name == "Zandelorix v0,6,1") << Log();
        EXPECT_TRUE(StatusBecomes("module", "resident")) << Log();
        return resident;
    }

    RunResult Control(const std::vector<std::string> &command,
                      std::optional<uid_t> as = std::nullopt) {
        SpawnOptions options;
        options.env = env_;
        options.run_as = as;
        return RunHandset(command, options);
    }
    // The value of a line of `status`: "silent" -> "on (do-not-disturb)".
    std::string Status(const std::string &field) {
        RunResult r = Control({"status"});
        return LabelledValue(r.out, field).value_or("(no " + field + " in: " + r.out + r.err + ")");
    }
    bool StatusBecomes(const std::string &field, const std::string &value) {
        return Eventually([&] { return Status(field) == value; });
    }
    std::string Log() { return ReadFile(dir_ / "resident.log"); }
    void SetEnv(const std::string &name, const std::string &value) {
        for (std::string &entry : env_) {
            if (entry.rfind(name + "=", 0) == 0) entry = name + "=" + value;
        }
    }
    std::string Socket() { return dir_ / "run/zandelorix/socket"; }

    TempDir dir_;
    std::vector<std::string> env_;
};

TEST_F(ResidentTest, SpeaksOnAKeyFromAnotherProcessReportsAndEndsOnQuit) {
    auto resident = StartResident();
    EXPECT_EQ(Status("module"), "resident");
    EXPECT_EQ(Status("last"), "none");
    RunResult key = Control({"key", "PLAY", "SHORT_PRESS"});
    ASSERT_EQ(key.exit_code, 0) << key.err;
    EXPECT_EQ(key.out, "key PLAY SHORT_PRESS: consumed (-1)\n");
    // The clock started at 10:00:00 and keeps time: still ten o'clock.
    std::string said;
    ASSERT_TRUE(resident->ReadLine(said));
    EXPECT_NE(said.find(" 10.wav 80.wav 00.wav 90.wav"), std::string::npos) << said;
    EXPECT_EQ(Status("last"), said);
    EXPECT_EQ(Status("silent"), "off");
    EXPECT_EQ(Status("camera"), "closed");
    EXPECT_EQ(Status("next"), "none (no schedule)");
    EXPECT_NE(Log().find("do-not-disturb on the session bus is not followed: no session bus "
                         "(DBUS_SESSION_BUS_ADDRESS is not set)"),
              std::string::npos)
        << Log();

    RunResult quit = Control({"quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err;
    RunResult end = resident->Wait();
    EXPECT_EQ(end.exit_code, 0) << Log();
    EXPECT_NE(Log().find("ended: quit asked by a control command\n"), std::string::npos) << Log();
    struct stat gone;
    EXPECT_NE(stat(Socket().c_str(), &gone), 0) << "the socket is removed";
    EXPECT_NE(stat((dir_ / "run/zandelorix/pid").c_str(), &gone), 0);
    RunResult after = Control({"status"});
    EXPECT_EQ(after.exit_code, 1);
    EXPECT_NE(after.err.find("not running"), std::string::npos) << after.err;
}

// Do-not-disturb of the stand-in and a held capture device each hold the
// play combination back ([CheckNoSound] and [CheckCameraBook] on); once
// both are gone the key speaks. A PropertiesChanged from a connection that
// does not own the name is not believed.
TEST_F(ResidentTest, HoldsBackByDoNotDisturbAndByAHeldCaptureDevice) {
    PrivateBus bus(dir_);
    ASSERT_FALSE(bus.Address().empty()) << ReadFile(dir_ / "bus.log");
    StandIn standin(bus, dir_);
    ASSERT_TRUE(standin.Ready()) << ReadFile(dir_ / "standin.log");
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    auto resident = StartResident({"--camera-devices", dir_ / "video*"});

    ASSERT_EQ(standin.Do("inhibit on"), "inhibited on");
    ASSERT_TRUE(StatusBecomes("silent", "on (do-not-disturb)")) << Log();
    EXPECT_EQ(Control({"key", "PLAY", "SHORT_PRESS"}).out, "key PLAY SHORT_PRESS: consumed (-1)\n");
    EXPECT_EQ(Status("last"), "none");
    ASSERT_EQ(standin.Do("forge off"), "forged");
    EXPECT_EQ(Status("silent"), "on (do-not-disturb)") << "a forged signal";
    ASSERT_EQ(standin.Do("inhibit off"), "inhibited off");
    ASSERT_TRUE(StatusBecomes("silent", "off")) << Log();

    WriteFile(dir_ / "video0", "");
    int device = open((dir_ / "video0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    ASSERT_TRUE(StatusBecomes("camera", "open (capture device)")) << Log();
    EXPECT_EQ(Control({"key", "PLAY", "SHORT_PRESS"}).exit_code, 0);
    EXPECT_EQ(Status("last"), "none");
    close(device);
    ASSERT_TRUE(StatusBecomes("camera", "closed")) << Log();

    EXPECT_EQ(Control({"key", "PLAY", "SHORT_PRESS"}).exit_code, 0);
    std::string said;
    ASSERT_TRUE(resident->ReadLine(said));
    EXPECT_NE(said.find(" 10.wav 80.wav 00.wav 90.wav"), std::string::npos) << said;
    EXPECT_NE(Log().find("silent on (do-not-disturb)"), std::string::npos) << Log();
    EXPECT_NE(Log().find("capture device held open by "), std::string::npos) << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// By hand wins over a source until the source next changes.
TEST_F(ResidentTest, SilentByHandHoldsUntilDoNotDisturbChanges) {
    PrivateBus bus(dir_);
    StandIn standin(bus, dir_);
    ASSERT_TRUE(standin.Ready()) << ReadFile(dir_ / "standin.log");
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    ASSERT_EQ(standin.Do("inhibit on"), "inhibited on");
    auto resident = StartResident();
    ASSERT_TRUE(StatusBecomes("silent", "on (do-not-disturb)")) << Log();
    EXPECT_EQ(Control({"silent", "off"}).out, "silent off\n");
    EXPECT_EQ(Status("silent"), "off (by hand)");
    ASSERT_EQ(standin.Do("inhibit off"), "inhibited off");
    ASSERT_EQ(standin.Do("inhibit on"), "inhibited on");
    ASSERT_TRUE(StatusBecomes("silent", "on (do-not-disturb)")) << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// The bus going away takes its do-not-disturb with it.
TEST_F(ResidentTest, DoNotDisturbEndsWithTheSessionBus) {
    PrivateBus bus(dir_);
    auto standin = std::make_unique<StandIn>(bus, dir_);
    ASSERT_TRUE(standin->Ready()) << ReadFile(dir_ / "standin.log");
    ASSERT_EQ(standin->Do("inhibit on"), "inhibited on");
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    auto resident = StartResident();
    ASSERT_TRUE(StatusBecomes("silent", "on (do-not-disturb)")) << Log();
    bus.Stop();
    ASSERT_TRUE(StatusBecomes("silent", "off")) << Log();
    EXPECT_NE(Log().find("the session bus closed: do-not-disturb is no longer followed"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// With its source turned off, neither do-not-disturb nor a held device
// counts.
TEST_F(ResidentTest, SourcesTurnedOffByTheirOptionsAreNotFollowed) {
    PrivateBus bus(dir_);
    StandIn standin(bus, dir_);
    ASSERT_TRUE(standin.Ready()) << ReadFile(dir_ / "standin.log");
    ASSERT_EQ(standin.Do("inhibit on"), "inhibited on");
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    WriteFile(dir_ / "video0", "");
    int device = open((dir_ / "video0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    auto followed = StartResident({"--camera-devices", dir_ / "video*"});
    ASSERT_TRUE(StatusBecomes("silent", "on (do-not-disturb)")) << Log();
    ASSERT_TRUE(StatusBecomes("camera", "open (capture device)")) << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(followed->Wait().exit_code, 0);

    auto resident = StartResident(
        {"--no-dnd-bus", "--no-camera-devices", "--camera-devices", dir_ / "video*"});
    EXPECT_EQ(Control({"key", "PLAY", "SHORT_PRESS"}).exit_code, 0);
    std::string said;
    ASSERT_TRUE(resident->ReadLine(said));
    EXPECT_NE(said.find(" 10.wav 80.wav 00.wav 90.wav"), std::string::npos) << said;
    EXPECT_EQ(Status("silent"), "off");
    EXPECT_EQ(Status("camera"), "closed");
    close(device);
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// GNOME's show-banners through GSettings, with the installed schema and
// the keyfile backend in place of the desktop's own.
TEST_F(ResidentTest, GnomeShowBannersOffIsDoNotDisturb) {
    std::string keyfile_dir = dir_ / "xdg-config/glib-2.0/settings";
    MakeDir(keyfile_dir);
    auto banners = [&](const char *value) {
        WriteFile(keyfile_dir + "/keyfile",
                  std::string("[org/gnome/desktop/notifications]\nshow-banners=") + value + "\n");
    };
    banners("false");
    SetEnv("GSETTINGS_BACKEND", "keyfile");
    env_.push_back("XDG_CONFIG_HOME=" + dir_ / "xdg-config");
    auto resident = StartResident();
    ASSERT_TRUE(StatusBecomes("silent", "on (GNOME do-not-disturb)")) << Log();
    banners("true");
    ASSERT_TRUE(StatusBecomes("silent", "off")) << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);

    banners("false");
    auto unfollowed = StartResident({"--no-dnd-gnome"});
    EXPECT_EQ(Status("silent"), "off");
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(unfollowed->Wait().exit_code, 0);

    // Where the schema is not installed, the log says so and nothing follows.
    MakeDir(dir_ / "no-schemas");
    env_.push_back("XDG_DATA_DIRS=" + dir_ / "no-schemas");
    env_.push_back("GSETTINGS_SCHEMA_DIR=" + dir_ / "no-schemas");
    auto without = StartResident();
    EXPECT_EQ(Status("silent"), "off");
    EXPECT_NE(Log().find("GNOME's do-not-disturb is not followed: no GSettings schema "
                         "org.gnome.desktop.notifications with show-banners"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(without->Wait().exit_code, 0);
}

TEST_F(ResidentTest, ControlSocketIsPrivateAndRefusesAnotherUser) {
    auto resident = StartResident();
    struct stat folder, socket;
    ASSERT_EQ(stat((dir_ / "run/zandelorix").c_str(), &folder), 0);
    ASSERT_EQ(stat(Socket().c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_uid, geteuid());
    // Opened up, so that only the credentials stand in the way.
    chmod((dir_ / "run/zandelorix").c_str(), 0755);
    chmod(Socket().c_str(), 0666);
    RunResult other = Control({"silent", "on"}, kNobody);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.err.find("refused"), std::string::npos) << other.err;
    EXPECT_EQ(Status("silent"), "off") << "nothing changed";
    EXPECT_NE(Log().find("refused a control connection from user 65534"), std::string::npos)
        << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// Sends `line` as it stands, past the client's own checks, and ends.
std::string RawCommand(const std::string &socket_path, const std::string &line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "(cannot connect)";
    }
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[512];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
    close(fd);
    return answer;
}

TEST_F(ResidentTest, ABadCommandGetsAClearErrorAndChangesNothing) {
    auto resident = StartResident();
    const struct {
        const char *line;
        const char *error;
    } kBad[] = {
        {"key FOO SHORT_PRESS\n", "error: unknown key \"FOO\"\n"},
        {"key PLAY\n", "error: key needs KEY and MODE\n"},
        {"silent maybe\n", "error: silent needs on or off\n"},
        {"camera\n", "error: camera needs on or off\n"},
        {"status now\n", "error: status takes nothing after it\n"},
        {"jump\n", "error: unknown command \"jump\" (expected status, key KEY MODE, "
                   "silent on|off, camera on|off or quit)\n"},
        {"\n", "error: unknown command \"\" (expected status, key KEY MODE, silent on|off, "
               "camera on|off or quit)\n"},
    };
    for (const auto &bad : kBad) {
        EXPECT_EQ(RawCommand(Socket(), bad.line), bad.error) << bad.line;
    }
    std::string long_line(600, 'x');
    EXPECT_EQ(RawCommand(Socket(), long_line), "error: the command is longer than 512 bytes\n");
    EXPECT_EQ(RawCommand(Socket(), "silen"), "error: no command came\n");
    EXPECT_EQ(Status("silent"), "off");
    EXPECT_EQ(Status("camera"), "closed");
    EXPECT_EQ(Status("last"), "none");
    EXPECT_EQ(Status("module"), "resident");

    // The client says so itself, without asking (a usage error).
    RunResult client = Control({"key", "FOO", "SHORT_PRESS"});
    EXPECT_EQ(client.exit_code, 2);
    EXPECT_NE(client.err.find("unknown key \"FOO\""), std::string::npos) << client.err;
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// Connections that send nothing take their places; one more is told so at
// once, and the clock goes on answering once they are gone.
TEST_F(ResidentTest, TooManyConnectionsAtOnceAreToldBusy) {
    auto resident = StartResident();
    std::vector<int> silent_clients;
    auto connect_one = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        return fd;
    };
    for (int i = 0; i < 16; ++i) silent_clients.push_back(connect_one());
    // Taken in once the clock has seen them all: status is then one too many.
    ASSERT_TRUE(Eventually([&] { return Control({"status"}).err.find("busy") != std::string::npos; }))
        << Log();
    RunResult busy = Control({"status"});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_NE(busy.err.find("busy: too many control connections at once"), std::string::npos)
        << busy.err;
    for (int fd : silent_clients) close(fd);
    EXPECT_TRUE(StatusBecomes("module", "resident")) << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// The socket's folder must be the user's own: a link placed there to
// elsewhere is refused, and nothing is made at its end.
TEST_F(ResidentTest, AFolderThatIsNotTheUsersOwnIsRefused) {
    MakeDir(dir_ / "elsewhere");
    ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "run/zandelorix").c_str()), 0);
    SpawnOptions options;
    options.env = env_;
    options.stdin_path = "/dev/null";
    RunResult r = RunHandset({"--audio", "null", "--config-dir", dir_ / "config"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(dir_ / "run/zandelorix is not a folder of this user's"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Lines(ReadFile(dir_ / "elsewhere/pid")).empty());
    struct stat none;
    EXPECT_NE(stat((dir_ / "elsewhere/socket").c_str(), &none), 0);
}

TEST_F(ResidentTest, ASecondOneSaysAlreadyRunningAndTheFirstGoesOn) {
    auto resident = StartResident();
    SpawnOptions options;
    options.env = env_;
    options.stdin_path = "/dev/null";
    RunResult second = RunHandset({"--audio", "null", "--config-dir", dir_ / "config"}, options);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("already running (pid " + std::to_string(resident->pid()) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(Status("module"), "resident") << "the first keeps its socket";
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

TEST_F(ResidentTest, SigtermRemovesTheSocketAndSaysWhyInOneLine) {
    auto resident = StartResident();
    ASSERT_EQ(kill(resident->pid(), SIGTERM), 0);
    RunResult end = resident->Wait();
    EXPECT_EQ(end.exit_code, 0) << Log();
    struct stat gone;
    EXPECT_NE(stat(Socket().c_str(), &gone), 0);
    std::string log = Log();
    EXPECT_NE(log.find(": ended: SIGTERM\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ended:"), log.rfind("ended:")) << "one line: " << log;
}

// A clock killed outright leaves its socket behind: clients say it is not
// running, and the next clock starts in its place.
TEST_F(ResidentTest, AfterAKilledOneClientsSayNotRunningAndTheNextStarts) {
    auto killed = StartResident();
    ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
    killed->Wait();
    struct stat left;
    ASSERT_EQ(stat(Socket().c_str(), &left), 0) << "left behind";
    RunResult status = Control({"status"});
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_NE(status.err.find("not running"), std::string::npos) << status.err;
    auto next = StartResident();
    EXPECT_EQ(Status("module"), "resident");
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(next->Wait().exit_code, 0);
}

TEST(ControlCommandTest, EveryCommandFailsClearlyWhenNoClockListens) {
    TempDir dir;
    const std::vector<std::vector<std::string>> kCommands = {
        {"status"}, {"quit"}, {"key", "PLAY", "SHORT_PRESS"}, {"silent", "on"}, {"camera", "off"}};
    for (const auto &command : kCommands) {
        SpawnOptions with_runtime_dir;
        with_runtime_dir.env = {"XDG_RUNTIME_DIR=" + dir.path()};
        RunResult none = RunHandset(command, with_runtime_dir);
        EXPECT_EQ(none.exit_code, 1) << command[0];
        EXPECT_NE(none.err.find("not running (nothing listens on " + dir.path() +
                                "/zandelorix/socket)"),
                  std::string::npos)
            << none.err;
        SpawnOptions without;
        without.env = {"XDG_RUNTIME_DIR="};
        RunResult unset = RunHandset(command, without);
        EXPECT_EQ(unset.exit_code, 1) << command[0];
        EXPECT_NE(unset.err.find("XDG_RUNTIME_DIR is not set"), std::string::npos) << unset.err;
    }
}

TEST(ControlCommandTest, AResidentClockWithoutXdgRuntimeDirRefusesToStart) {
    TempDir dir;
    MakeDir(dir / "config");
    WriteFile(dir / "config/Zandelorix.ini", kConfig);
    SpawnOptions options;
    options.env = {"XDG_RUNTIME_DIR="};
    options.stdin_path = "/dev/null";
    RunResult r = RunHandset({"--audio", "null", "--config-dir", dir / "config"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("XDG_RUNTIME_DIR is not set"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "refused before the module is loaded";
}

}  // namespace
}  // namespace harness
