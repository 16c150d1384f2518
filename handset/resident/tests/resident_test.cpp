// The resident clock as a service runs it: started with no terminal
// (standard input /dev/null), reached by the control commands of other
// processes, following a private session bus with a stand-in
// notifications service, a GNOME setting and a capture device held open,
// and ended by quit or SIGTERM. Every wait is for a condition, with a
// generous time-out.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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
                  "<busconfig><type>session</type><listen>unix:path=" +
                      dir / "bus" +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        options.stderr_path = dir / "bus.log";
        daemon_ = std::make_unique<HandsetProcess>(std::vector<std::string>{"--config-file=" +
                                                                                dir / "bus.conf",
                                                                            "--nofork",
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

// Runs `job` in a child process as user `uid` (or this one) and returns
// what it returned.
std::string InChild(std::optional<uid_t> uid, const std::function<std::string()> &job) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "(no pipe)";
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) {
            _exit(1);
        }
        std::string result = job();
        ssize_t ignored = write(out[1], result.data(), result.size());
        (void)ignored;
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char chunk[512];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) result.append(chunk, n);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

sockaddr_un AddressOf(const std::string &socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    return address;
}

// A connection to `socket_path`, or -1.
int ConnectTo(const std::string &socket_path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressOf(socket_path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `line` as it stands, past the client's own checks, and ends.
std::string RawCommand(const std::string &socket_path, const std::string &line) {
    int fd = ConnectTo(socket_path);
    if (fd < 0) return "(cannot connect)";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[512];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
    close(fd);
    return answer;
}

// A listener of the test's on `socket_path`, in a process of user `uid`
// (or this one), standing in for a clock: it reads each connection's line
// and answers `answer` (over and over until the client goes, if
// `endless`). It tells the test how many bytes each connection sent.
class FakeListener {
public:
    FakeListener(const std::string &socket_path, const std::string &answer,
                 std::optional<uid_t> uid = std::nullopt, bool endless = false)
        : path_(socket_path) {
        int ready[2], report[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(report[0]);
            if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) {
                _exit(1);
            }
            Serve(answer, endless, ready[1], report[1]);
        }
        close(ready[1]);
        close(report[1]);
        char byte;
        ready_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        report_fd_ = report[0];
    }
    ~FakeListener() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (report_fd_ >= 0) close(report_fd_);
    }
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

    // What each connection so far sent, in bytes: a probe of the test's
    // comes after them all, so the list is whole.
    std::vector<size_t> Connections() {
        int probe = ConnectTo(path_);
        if (probe < 0) return {9999};
        EXPECT_EQ(write(probe, "probe\n", 6), 6);
        char chunk[256];
        while (read(probe, chunk, sizeof chunk) > 0) {
        }
        close(probe);
        std::vector<size_t> sent;
        std::string text;
        for (;;) {
            pollfd wait{report_fd_, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(kPatience.count() * 1000)) <= 0) break;
            char byte;
            if (read(report_fd_, &byte, 1) != 1) break;
            if (byte != '\n') {
                text += byte;
                continue;
            }
            if (text == "6") return sent;  // the probe
            sent.push_back(std::stoul(text));
            text.clear();
        }
        ADD_FAILURE() << "the probe was not seen";
        return sent;
    }

private:
    [[noreturn]] void Serve(const std::string &answer, bool endless, int ready, int report) {
        signal(SIGPIPE, SIG_IGN);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = AddressOf(path_);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0 || write(ready, "r", 1) != 1) {
            _exit(1);
        }
        for (;;) {
            int client = accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            std::string line;
            char byte;
            while (line.find('\n') == std::string::npos && read(client, &byte, 1) == 1) {
                line += byte;
            }
            std::string sent = std::to_string(line.size()) + "\n";
            if (write(report, sent.data(), sent.size()) < 0) _exit(1);
            do {
                if (send(client, answer.data(), answer.size(), 0) < 0) break;
            } while (endless);
            close(client);
        }
    }

    std::string path_;
    pid_t pid_ = -1;
    int report_fd_ = -1;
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
    // With `own_session`, in a session of its own, without a controlling
    // terminal, as a service runs.
    std::unique_ptr<HandsetProcess> StartResident(const std::vector<std::string> &extra = {},
                                                  bool own_session = false) {
        SpawnOptions options;
        options.env = env_;
        options.stdin_path = "/dev/null";
        options.stderr_path = dir_ / "resident.log";
        std::vector<std::string> args = {"--clock", "10:00:00",     "--audio",
                                         "null",    "--config-dir", dir_ / "config"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (own_session) {
            args.insert(args.begin(), options.program);
            options.program = "/usr/bin/setsid";  // which runs it in its own place
        }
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
        options.timeout_ms = 60000;  // a client that hangs fails, and ends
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
    std::string Folder() { return dir_ / "run/zandelorix"; }
    std::string Socket() { return dir_ / "run/zandelorix/socket"; }
    std::string LockFile() { return dir_ / "run/zandelorix/pid"; }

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
    EXPECT_EQ(ReadFile(LockFile()), "") << "the lock file stays, naming no clock";
    RunResult after = Control({"status"});
    EXPECT_EQ(after.exit_code, 1);
    EXPECT_NE(after.err.find("not running"), std::string::npos) << after.err;
}

// A trace to a file takes nothing from standard output: the announcement
// is there as without it, and in the trace.
TEST_F(ResidentTest, WithATraceFileStandardOutputStillHasTheAnnouncements) {
    auto resident = StartResident({"--trace=" + dir_ / "trace"});
    ASSERT_EQ(Control({"key", "PLAY", "SHORT_PRESS"}).exit_code, 0);
    ASSERT_EQ(Control({"quit"}).exit_code, 0);
    std::vector<std::string> lines;
    for (std::string line; resident->ReadLine(line);) lines.push_back(line);
    EXPECT_EQ(resident->Wait().exit_code, 0) << Log();
    ASSERT_EQ(lines.size(), 1u) << Log();
    EXPECT_NE(lines[0].find(" 10.wav 80.wav 00.wav 90.wav"), std::string::npos) << lines[0];
    EXPECT_EQ(LinesWith(ReadFile(dir_ / "trace"), " announce 10.wav 80.wav 00.wav 90.wav").size(),
              1u);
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

// The owner of the name sends what does not have the types it should
// (the first shape once crashed the clock): each is ignored, logged once,
// and what comes after it is followed as before.
TEST_F(ResidentTest, AMalformedMessageOfTheServiceIsIgnoredAndLoggedOnce) {
    PrivateBus bus(dir_);
    ASSERT_FALSE(bus.Address().empty()) << ReadFile(dir_ / "bus.log");
    StandIn standin(bus, dir_);
    ASSERT_TRUE(standin.Ready()) << ReadFile(dir_ / "standin.log");
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    const struct {
        const char *send;  // a command of the stand-in, sent twice
        const char *what;
        const char *detail;
    } kMalformed[] = {
        {"malformed int-keys", "PropertiesChanged",
         "signature \"sa{iv}as\", expected \"sa{sv}as\""},
        {"malformed bare-value", "PropertiesChanged",
         "signature \"sa{sb}as\", expected \"sa{sv}as\""},
        {"malformed string-value", "PropertiesChanged", "Inhibited of type \"s\", expected \"b\""},
        {"invalidate", "answer to Get Inhibited", "Inhibited of type \"s\", expected \"b\""},
    };
    for (const auto &bad : kMalformed) {
        SCOPED_TRACE(bad.send);
        ASSERT_EQ(standin.Do("inhibit on"), "inhibited on");
        auto resident = StartResident();
        ASSERT_TRUE(StatusBecomes("silent", "on (do-not-disturb)")) << Log();
        if (std::string(bad.send) == "invalidate") standin.Do("get-answers-string");
        standin.Do(bad.send);  // saying off, if it were believed
        std::string logged = std::string("ignored a malformed ") + bad.what + " from :";
        ASSERT_TRUE(Eventually([&] { return Log().find(logged) != std::string::npos; })) << Log();
        EXPECT_NE(Log().find(": " + std::string(bad.detail) + " (logged once)\n"),
                  std::string::npos)
            << Log();
        EXPECT_EQ(Status("silent"), "on (do-not-disturb)");
        standin.Do(bad.send);
        // Sent after the second, on the same connection: seen after it.
        ASSERT_EQ(standin.Do("inhibit off"), "inhibited off");
        ASSERT_TRUE(StatusBecomes("silent", "off")) << Log();
        EXPECT_EQ(Count(Log(), logged), 1u) << Log();
        EXPECT_EQ(Status("module"), "resident");
        EXPECT_EQ(Control({"quit"}).exit_code, 0);
        EXPECT_EQ(resident->Wait().exit_code, 0) << Log();
    }
}

// Where the session bus should be, a socket that takes the connection and
// never says a word, or one whose queue is full so that a connect waits.
class SilentBus {
public:
    SilentBus(const std::string &path, bool takes_connections) : path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address();
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, takes_connections ? 16 : 0);
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        if (takes_connections) {
            taker_ = std::thread([this] { TakeConnections(); });
        } else {
            // A queue of length 0 holds one: this one fills it.
            held_.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            connect(held_.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
    }
    ~SilentBus() {
        if (stop_[1] >= 0) close(stop_[1]);
        if (taker_.joinable()) taker_.join();
        for (int fd : held_) close(fd);
        close(listener_);
        if (stop_[0] >= 0) close(stop_[0]);
        unlink(path_.c_str());
    }
    std::string BusAddress() const { return "unix:path=" + path_; }

private:
    sockaddr_un Address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        return address;
    }
    void TakeConnections() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
            int taken = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken >= 0) held_.push_back(taken);
        }
    }

    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread taker_;
    std::vector<int> held_;
};

// A bus that never answers stalls nothing: the clock answers at once and
// makes the 10:45 announcement 3 s in, then gives the bus up and says why.
TEST_F(ResidentTest, ASessionBusThatNeverAnswersStallsNothing) {
    std::string every_quarter = kConfig;
    every_quarter.replace(every_quarter.find("[AutoPlayTime] 0"), 16, "[AutoPlayTime] 15");
    WriteFile(dir_ / "config/Zandelorix.ini", every_quarter);
    const struct {
        bool takes_connections;
        const char *gives_up;
    } kBuses[] = {
        {true, "the session bus did not answer within 10 s"},
        {false, "the session bus did not take the connection within 10 s"},
    };
    for (const auto &silent : kBuses) {
        SCOPED_TRACE(silent.gives_up);
        SilentBus bus(dir_ / "silent-bus", silent.takes_connections);
        SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.BusAddress());
        auto resident = StartResident({"--clock", "10:44:57"});
        EXPECT_EQ(Status("silent"), "off");
        std::string said;
        ASSERT_TRUE(resident->ReadLine(said)) << Log();
        EXPECT_EQ(said.rfind("10:45:00.", 0), 0u) << said;
        EXPECT_NE(said.find(" 10.wav 80.wav 40.wav 05.wav 90.wav"), std::string::npos) << said;
        ASSERT_TRUE(Eventually([&] { return Log().find(silent.gives_up) != std::string::npos; }))
            << Log();
        EXPECT_NE(Log().find("do-not-disturb on the session bus is not followed: " +
                             std::string(silent.gives_up) + "\n"),
                  std::string::npos)
            << Log();
        EXPECT_EQ(Status("module"), "resident");
        EXPECT_EQ(Control({"quit"}).exit_code, 0);
        EXPECT_EQ(resident->Wait().exit_code, 0) << Log();
    }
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

    auto resident =
        StartResident({"--no-dnd-bus", "--no-camera-devices", "--camera-devices", dir_ / "video*"});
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

// A schema of the tests' own, compiled into a folder of its own, in which
// show-banners has the type given; with the keyfile backend saying false.
// Of any type but a boolean it is not followed, says so once and gives no
// GLib criticals.
TEST_F(ResidentTest, GnomeShowBannersOfAnotherTypeIsNotFollowed) {
    const struct {
        const char *type;
        const char *fallback;
        const char *silent;
    } kTypes[] = {
        {"b", "true", "on (GNOME do-not-disturb)"},
        {"s", "'false'", "off"},
        {"i", "0", "off"},
    };
    MakeDir(dir_ / "xdg-config/glib-2.0/settings");
    WriteFile(dir_ / "xdg-config/glib-2.0/settings/keyfile",
              "[org/gnome/desktop/notifications]\nshow-banners=false\n");
    MakeDir(dir_ / "no-schemas");
    SetEnv("GSETTINGS_BACKEND", "keyfile");
    env_.push_back("XDG_CONFIG_HOME=" + dir_ / "xdg-config");
    env_.push_back("XDG_DATA_DIRS=" + dir_ / "no-schemas");  // not the installed one
    for (const auto &key : kTypes) {
        SCOPED_TRACE(key.type);
        std::string schemas = dir_ / (std::string("schemas-") + key.type);
        MakeDir(schemas);
        WriteFile(schemas + "/org.gnome.desktop.notifications.gschema.xml",
                  std::string(
                      "<schemalist><schema id=\"org.gnome.desktop.notifications\" "
                      "path=\"/org/gnome/desktop/notifications/\"><key name=\"show-banners\" "
                      "type=\"") +
                      key.type + "\"><default>" + key.fallback +
                      "</default></key></schema></schemalist>\n");
        SpawnOptions compile;
        compile.program = "/usr/bin/glib-compile-schemas";
        RunResult compiled = RunHandset({schemas}, compile);
        ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
        std::vector<std::string> saved = env_;
        env_.push_back("GSETTINGS_SCHEMA_DIR=" + schemas);
        auto resident = StartResident();
        EXPECT_TRUE(StatusBecomes("silent", key.silent)) << Log();
        EXPECT_EQ(Control({"quit"}).exit_code, 0);
        EXPECT_EQ(resident->Wait().exit_code, 0);
        std::string log = Log();
        EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
        std::string wrong = std::string(
                                "GNOME's do-not-disturb is not followed: show-banners of "
                                "org.gnome.desktop.notifications is of type \"") +
                            key.type + "\", not a boolean\n";
        EXPECT_EQ(Count(log, wrong), std::string(key.type) == "b" ? 0u : 1u) << log;
        env_ = saved;
    }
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
    // Opened up, so that only the credentials stand in the way: the
    // client of another user does not trust the socket, and a connection
    // of that user past the client's checks is refused.
    chmod((dir_ / "run/zandelorix").c_str(), 0755);
    chmod(Socket().c_str(), 0666);
    RunResult other = Control({"silent", "on"}, kNobody);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.err.find(Folder() + " belongs to user 0, not to this one: its socket is not "
                                        "trusted"),
              std::string::npos)
        << other.err;
    std::string raw = InChild(kNobody, [&] { return RawCommand(Socket(), "silent on\n"); });
    EXPECT_EQ(raw, "error: refused: this clock answers only its own user\n");
    EXPECT_EQ(Status("silent"), "off") << "nothing changed";
    EXPECT_NE(Log().find("refused a control connection from user 65534"), std::string::npos)
        << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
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
        {"jump\n",
         "error: unknown command \"jump\" (expected status, key KEY MODE, "
         "silent on|off, camera on|off, reload or quit)\n"},
        {"\n",
         "error: unknown command \"\" (expected status, key KEY MODE, silent on|off, "
         "camera on|off, reload or quit)\n"},
        {"reload now\n", "error: reload takes nothing after it\n"},
        // What is echoed is escaped: no byte of it acts on the client's terminal.
        {"jump\x1b[2J\xfe\xff\n",
         "error: unknown command \"jump\\x1b[2J\\xfe\\xff\" (expected "
         "status, key KEY MODE, silent on|off, camera on|off, reload or "
         "quit)\n"},
        {"key \x1b]0;x\x07 SHORT_PRESS\n", "error: unknown key \"\\x1b]0;x\\x07\"\n"},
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
        int fd = ConnectTo(Socket());
        EXPECT_GE(fd, 0);
        return fd;
    };
    for (int i = 0; i < 16; ++i) silent_clients.push_back(connect_one());
    // Taken in once the clock has seen them all: status is then one too many.
    ASSERT_TRUE(Eventually([&] {
        return Control({"status"}).err.find("busy") != std::string::npos;
    })) << Log();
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
    EXPECT_NE(r.err.find(dir_ / "run/zandelorix is not a folder of this user's"), std::string::npos)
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

// `zandelorix reload` after Zandelorix.ini and zandelorix.conf changed: the
// new schedule through the module's exit path and a new main, with nothing
// left behind, the new quiet hours, and the answer saying what changed.
TEST_F(ResidentTest, ReloadBringsANewScheduleAndSettingsWithNothingLeftBehind) {
    auto resident = StartResident({"--trace=" + dir_ / "trace.txt"});
    EXPECT_EQ(Status("next"), "none (no schedule)");
    std::string config = kConfig;
    config.replace(config.find("[AutoPlayTime] 0"), 16, "[AutoPlayTime] 1");
    WriteFile(dir_ / "config/Zandelorix.ini", config);
    WriteFile(dir_ / "config/zandelorix.conf", "quiet-hours = 03:00-04:00\n");
    RunResult reload = Control({"reload"});
    ASSERT_EQ(reload.exit_code, 0) << reload.err << Log();
    EXPECT_EQ(reload.out,
              "zandelorix.conf: quiet-hours (none) -> 03:00-04:00\n"
              "Zandelorix.ini: [AutoPlayTime] 0 -> 1\n"
              "check: all well\n"
              "the module left through its exit path and was loaded again\n");
    ASSERT_TRUE(StatusBecomes("module", "resident")) << Log();
    EXPECT_EQ(Status("next"), "10:01:00 (every minute)");
    EXPECT_EQ(Status("quiet"), "03:00-04:00");
    std::string trace = ReadFile(dir_ / "trace.txt");
    EXPECT_EQ(LinesWith(trace, " call main").size(), 2u) << trace;
    EXPECT_EQ(LinesWith(trace, " deferred -> elf_exit").size(), 1u) << trace;
    EXPECT_EQ(LinesWith(trace, " unloaded: nothing left behind").size(), 1u) << trace;
    EXPECT_NE(Log().find(": control: reload\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find(": reload: Zandelorix.ini: [AutoPlayTime] 0 -> 1\n"), std::string::npos)
        << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// The client believes a clock only when the folder, the socket and the
// listener are all this user's; else it says so and sends nothing.
TEST_F(ResidentTest, TheClientBelievesOnlyASocketAndAListenerOfItsOwnUser) {
    auto another_users_socket = [&](bool then_ours) {
        chmod(Folder().c_str(), 0777);  // for the other user's bind alone
        auto listener = std::make_unique<FakeListener>(Socket(), "ok\nclock 10:00\n", kNobody);
        chmod(Folder().c_str(), 0700);
        if (then_ours) {
            EXPECT_EQ(lchown(Socket().c_str(), 0, 0), 0);
        }
        return listener;
    };
    const struct {
        const char *name;
        std::function<std::unique_ptr<FakeListener>()> set_up;
        std::string error;
        std::vector<size_t> sent;  // what reached the listener from the commands
    } kCases[] = {
        {"the folder is another user's",
         [&] {
             EXPECT_EQ(chown(Folder().c_str(), kNobody, kNobody), 0);
             return std::make_unique<FakeListener>(Socket(), "ok\nclock 10:00\n", kNobody);
         },
         Folder() + " belongs to user 65534, not to this one: its socket is not trusted",
         {}},
        {"others may write to the folder",
         [&] {
             chmod(Folder().c_str(), 0777);
             return std::make_unique<FakeListener>(Socket(), "ok\nclock 10:00\n");
         },
         Folder() + " can be written by others: its socket is not trusted",
         {}},
        {"the socket is another user's",
         [&] { return another_users_socket(false); },
         Socket() + " belongs to user 65534, not to this one: it is not trusted",
         {}},
        {"the listener is another user's",
         [&] { return another_users_socket(true); },
         "the listener on " + Socket() + " is user 65534's (pid ",
         {0, 0}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        MakeDir(Folder());
        chmod(Folder().c_str(), 0700);
        std::unique_ptr<FakeListener> listener = c.set_up();
        ASSERT_TRUE(listener->Ready());
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"status"}, {"key", "PLAY", "SHORT_PRESS"}}) {
            RunResult r = Control(command);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "") << "nothing of what it would say is shown";
        }
        EXPECT_EQ(listener->Connections(), c.sent) << "connected, and nothing sent";
    }
}

// What a clock sends is escaped for the terminal, and read only so far.
TEST_F(ResidentTest, TheClientEscapesWhatItIsSentAndReadsABoundedAnswer) {
    MakeDir(Folder());
    chmod(Folder().c_str(), 0700);
    const struct {
        std::string answer;
        bool endless;
        std::vector<std::string> command;
        int exit_code;
        std::string out, err;
    } kCases[] = {
        {"ok\nclock    \x1b[2J10:00\xfe\n",
         false,
         {"status"},
         0,
         "clock    \\x1b[2J10:00\\xfe\n",
         ""},
        {"error: no \x1b]0;mine\x07 key\n",
         false,
         {"key", "PLAY", "SHORT_PRESS"},
         1,
         "",
         "handset key: no \\x1b]0;mine\\x07 key\n"},
        {"ok\n" + std::string(1 << 20, 'x'),
         true,
         {"status"},
         1,
         "",
         "handset status: the resident clock's answer is longer than 65536 bytes: it is not "
         "shown\n"},
    };
    for (const auto &c : kCases) {
        FakeListener listener(Socket(), c.answer, std::nullopt, c.endless);
        ASSERT_TRUE(listener.Ready());
        RunResult r = Control(c.command);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        unlink(Socket().c_str());
    }
}

// A clock stopped (SIGSTOP) takes the connection into its backlog and
// never answers: the client says so on its own deadline.
TEST_F(ResidentTest, AClientOfAStoppedClockSaysItDoesNotAnswer) {
    auto resident = StartResident();
    ASSERT_EQ(kill(resident->pid(), SIGSTOP), 0);
    RunResult status = Control({"status"});
    ASSERT_EQ(kill(resident->pid(), SIGCONT), 0);
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_EQ(status.err, "handset status: the resident clock (pid " +
                              std::to_string(resident->pid()) +
                              ") does not answer: nothing came within 5 s (is it stopped?)\n");
    EXPECT_TRUE(StatusBecomes("module", "resident")) << "it answers again once continued";
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

// As a service (no controlling terminal) SIGHUP reads the settings again
// and the clock goes on; a wrong line is named and what was in force stays.
TEST_F(ResidentTest, SighupReloadsAServiceAndAWrongFileKeepsWhatWasInForce) {
    WriteFile(dir_ / "config/zandelorix.conf", "quiet-hours = 03:00-04:00\n");
    auto resident = StartResident({}, true);
    EXPECT_EQ(Status("quiet"), "03:00-04:00") << "from the settings file, with no option";
    WriteFile(dir_ / "config/zandelorix.conf", "quiet-hours = 05:00-06:00\n");
    ASSERT_EQ(kill(resident->pid(), SIGHUP), 0);
    ASSERT_TRUE(StatusBecomes("quiet", "05:00-06:00")) << Log();
    EXPECT_NE(Log().find(": SIGHUP: reading the settings again\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find(": reload: Zandelorix.ini unchanged\n"), std::string::npos) << Log();

    WriteFile(dir_ / "config/zandelorix.conf", "quiet-hours = 5\n");
    RunResult wrong = Control({"reload"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.err.find(dir_ / "config/zandelorix.conf:1: quiet-hours wants HH:MM-HH:MM, "
                                    "such as 23:00-07:00, not \"5\": the settings stay as they "
                                    "were"),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(Status("quiet"), "05:00-06:00");
    EXPECT_EQ(Status("module"), "resident");
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
    EXPECT_EQ(Log().find("ended: SIGHUP"), std::string::npos) << Log();
}

// Clock B opened the lock file while clock A ended, and took the lock once
// A let it go (here the test plays B); a clock C started then must find
// B's lock, not a file of its own.
TEST_F(ResidentTest, OneLockDecidesWhichClockRunsWhileOneEnds) {
    auto first = StartResident();
    int late = open(LockFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(late, 0);
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(first->Wait().exit_code, 0);
    ASSERT_EQ(flock(late, LOCK_EX | LOCK_NB), 0) << "the first let the lock go";
    std::string pid = std::to_string(getpid()) + "\n";
    ASSERT_EQ(pwrite(late, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
    SpawnOptions options;
    options.env = env_;
    options.stdin_path = "/dev/null";
    options.timeout_ms = 20000;  // a clock beside the first runs until killed
    RunResult third = RunHandset({"--audio", "null", "--config-dir", dir_ / "config"}, options);
    EXPECT_FALSE(third.timed_out) << "two clocks ran at once";
    EXPECT_EQ(third.exit_code, 1);
    EXPECT_NE(third.err.find("already running (pid " + std::to_string(getpid()) + ")"),
              std::string::npos)
        << third.err;
    close(late);
}

// A socket that took the place of ours is not ours to remove.
TEST_F(ResidentTest, AClockRemovesOnlyTheSocketItBound) {
    auto resident = StartResident();
    ASSERT_EQ(unlink(Socket().c_str()), 0);
    FakeListener other(Socket(), "ok\n");
    ASSERT_TRUE(other.Ready());
    struct stat before, after;
    ASSERT_EQ(stat(Socket().c_str(), &before), 0);
    ASSERT_EQ(kill(resident->pid(), SIGTERM), 0);
    EXPECT_EQ(resident->Wait().exit_code, 0) << Log();
    ASSERT_EQ(stat(Socket().c_str(), &after), 0) << "the other socket was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Every signal that ends the process leaves no socket and no pid behind,
// and the log says which; a signal sent from outside then takes its own
// course, for the service manager to see.
TEST_F(ResidentTest, EveryEndingSignalRemovesTheSocketAndSaysWhy) {
    const struct {
        int number;
        const char *logged;
    } kCases[] = {
        {SIGUSR1, ": ended: SIGUSR1\n"},
        {SIGUSR2, ": ended: SIGUSR2\n"},
        {SIGALRM, ": ended: SIGALRM\n"},
        {SIGRTMIN + 2, ": ended: SIGRTMIN+2\n"},
        {SIGSEGV, nullptr},  // a fault: removed in its handler, then its report
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.number);
        auto resident = StartResident();
        ASSERT_EQ(kill(resident->pid(), c.number), 0);
        RunResult end = resident->Wait();
        struct stat gone;
        EXPECT_NE(stat(Socket().c_str(), &gone), 0) << Log();
        EXPECT_EQ(ReadFile(LockFile()), "") << Log();
        if (c.logged == nullptr) continue;
        EXPECT_EQ(end.signal, c.number) << Log();
        std::string log = Log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("ended:"), log.rfind("ended:")) << "one line: " << log;
    }
}

// Two signals before the loop got round to the first (both pending while
// it was stopped): the handler run second ends it at once, by its signal,
// before the loop could say why, and still leaves no socket and no pid
// behind.
TEST_F(ResidentTest, ASecondSignalBeforeTheLoopLooksStillRemovesTheSocket) {
    auto resident = StartResident();
    ASSERT_EQ(kill(resident->pid(), SIGSTOP), 0);
    int status = 0;  // stopped for sure, not still on its way
    ASSERT_EQ(waitpid(resident->pid(), &status, WUNTRACED), resident->pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(kill(resident->pid(), SIGUSR1), 0);
    ASSERT_EQ(kill(resident->pid(), SIGUSR2), 0);
    ASSERT_EQ(kill(resident->pid(), SIGCONT), 0);
    RunResult end = resident->Wait();
    EXPECT_TRUE(end.signal == SIGUSR1 || end.signal == SIGUSR2) << end.signal << Log();
    EXPECT_EQ(Log().find("ended:"), std::string::npos) << Log();
    struct stat gone;
    EXPECT_NE(stat(Socket().c_str(), &gone), 0) << Log();
    EXPECT_EQ(ReadFile(LockFile()), "") << Log();
}

// A handset a person listens to (here its status on standard output, on a
// clock that keeps time) holds the resident one silent while it runs, and
// says so; its end, even by SIGKILL, lets it go.
TEST_F(ResidentTest, AHandsetAPersonListensToHoldsTheResidentOneSilentWhileItRuns) {
    auto resident = StartResident();
    SpawnOptions options;
    options.env = env_;
    options.env.push_back("SDL_AUDIODRIVER=dummy");
    options.stdin_path = "/dev/null";
    options.stderr_path = dir_ / "person.log";
    HandsetProcess person({"--clock", "10:00:00", "--for", "1h", "--config-dir", dir_ / "config"},
                          options);
    std::string says = "handset: the resident clock (pid " + std::to_string(resident->pid()) +
                       ") runs too: it is held in silent mode while this handset runs, so it "
                       "says nothing meanwhile (`handset silent off` lets it speak)\n";
    EXPECT_TRUE(Eventually([&] {
        return ReadFile(dir_ / "person.log").find(says) != std::string::npos;
    })) << ReadFile(dir_ / "person.log");
    std::string held = "on (handset pid " + std::to_string(person.pid()) + ")";
    EXPECT_TRUE(StatusBecomes("silent", held)) << Log();
    EXPECT_EQ(Control({"key", "PLAY", "SHORT_PRESS"}).out, "key PLAY SHORT_PRESS: consumed (-1)\n");
    EXPECT_EQ(Status("last"), "none") << "[CheckNoSound] on: held back";
    ASSERT_EQ(kill(person.pid(), SIGKILL), 0);
    person.Wait();
    EXPECT_TRUE(StatusBecomes("silent", "off")) << Log();
    EXPECT_NE(Log().find("silent " + held), std::string::npos) << Log();
    EXPECT_EQ(Control({"quit"}).exit_code, 0);
    EXPECT_EQ(resident->Wait().exit_code, 0);
}

TEST(ControlCommandTest, EveryCommandFailsClearlyWhenNoClockListens) {
    TempDir dir;
    const std::vector<std::vector<std::string>> kCommands = {
        {"status"},       {"quit"},          {"key", "PLAY", "SHORT_PRESS"},
        {"silent", "on"}, {"camera", "off"}, {"reload"}};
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
