// start_timing: how long a command takes from its start, timed from outside.
//
//   start_timing exit RUNS -- COMMAND [ARGS...]
//   start_timing sound SOURCE RUNS -- COMMAND [ARGS...]
//   start_timing key SOURCE RUNS LINE -- SENDER [ARGS...]
//
// `exit`: from the spawn to the command's end. `sound`: from the spawn to
// the first sample that is not silence at SOURCE, a PulseAudio source
// (the monitor of a null sink), recorded with parec; the command and what
// it started are then ended (SIGTERM to its process group) and the source
// is let fall silent before the next run. The recording's own delay is in
// every figure alike, so commands timed through one source compare.
// `key`: SENDER is started once and sends a key for each LINE written to its
// standard input (`xdotool -` to a window, a relay to a terminal's
// pseudo-terminal); each run from the write of LINE to the first sample that
// is not silence at SOURCE, once the source has been silent for
// kKeyQuietMs (an announcement's pauses between its words are shorter).
//
// Prints one line: "runs=N min_ms=A median_ms=B max_ms=C all=a,b,...".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kRate = 48000;         // Hz, of the recording
constexpr int kLoud = 100;           // a sample above this is sound
constexpr double kQuietMs = 150;     // silence before each run
constexpr double kGiveUpMs = 10000;  // no sound by then: the run fails
constexpr double kKeyQuietMs = 700;  // silence before each key: the last announcement over
constexpr int kSettleMs = 2000;      // for the sender's program to come up

double NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

[[noreturn]] void Die(const std::string &why) {
    std::fprintf(stderr, "start_timing: %s\n", why.c_str());
    std::exit(1);
}

// Spawns argv with standard input, output and error on /dev/null (output
// to `out_fd`, input from `in_fd` instead when not -1), in a process group
// of its own.
pid_t Spawn(const std::vector<std::string> &args, int out_fd = -1, int in_fd = -1) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) Die("cannot start " + args[0] + ": " + std::strerror(error));
    return pid;
}

void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The recording of SOURCE as it comes.
class Recording {
public:
    explicit Recording(const std::string &source) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) Die("no pipe");
        pid_ = Spawn({"parec", "--raw", "--format=s16le", "--channels=1",
                      "--rate=" + std::to_string(kRate), "--latency-msec=1", "--device=" + source},
                     fds[1]);
        close(fds[1]);
        fd_ = fds[0];
        // Started once samples come.
        double quiet = 0;
        if (!ReadFor(kGiveUpMs, [&](bool loud, double ms) {
                (void)loud;
                quiet += ms;
                return quiet >= kQuietMs;
            })) {
            Die("parec gave no samples from " + source);
        }
    }
    ~Recording() {
        kill(pid_, SIGTERM);
        close(fd_);
        Reap(pid_);
    }

    // Until silence has lasted `quiet_ms`.
    void AwaitSilence(double quiet_ms = kQuietMs) {
        double quiet = 0;
        if (!ReadFor(kGiveUpMs, [&](bool loud, double ms) {
                quiet = loud ? 0 : quiet + ms;
                return quiet >= quiet_ms;
            })) {
            Die("the source did not fall silent");
        }
    }

    // The time at which the first loud sample arrived, or a negative one.
    double AwaitSound() {
        double at = -1;
        ReadFor(kGiveUpMs, [&](bool loud, double) {
            if (loud) at = NowMs();
            return loud;
        });
        return at;
    }

private:
    // Reads chunks, telling `done` of each (whether it holds sound, and how
    // many ms it holds) until it says so; false when time ran out first.
    template <typename Done>
    bool ReadFor(double limit_ms, Done done) {
        double end = NowMs() + limit_ms;
        int16_t samples[4096];
        for (;;) {
            int left = static_cast<int>(end - NowMs());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            ssize_t n = read(fd_, samples, sizeof samples);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Die("parec ended");
            size_t count = static_cast<size_t>(n) / 2;
            bool loud = std::any_of(samples, samples + count,
                                    [](int16_t s) { return s > kLoud || s < -kLoud; });
            if (done(loud, count * 1000.0 / kRate)) return true;
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

double ToExit(const std::vector<std::string> &command) {
    double start = NowMs();
    Reap(Spawn(command));
    return NowMs() - start;
}

double ToSound(Recording &recording, const std::vector<std::string> &command) {
    recording.AwaitSilence();
    double start = NowMs();
    pid_t pid = Spawn(command);
    double heard = recording.AwaitSound();
    kill(-pid, SIGTERM);
    Reap(pid);
    if (heard < 0) Die(command[0] + " was not heard");
    return heard - start;
}

// The sender of the keys, its standard input a pipe of ours.
class Sender {
public:
    explicit Sender(const std::vector<std::string> &command) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) Die("no pipe");
        pid_ = Spawn(command, -1, fds[0]);
        close(fds[0]);
        fd_ = fds[1];
        signal(SIGPIPE, SIG_IGN);  // a sender that ended is told by the write
    }
    ~Sender() {
        close(fd_);
        kill(-pid_, SIGTERM);
        Reap(pid_);
    }

    // The time just before LINE was written.
    double Send(const std::string &line) {
        std::string text = line + "\n";
        double at = NowMs();
        if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            Die("the key sender has ended");
        }
        return at;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

double KeyToSound(Recording &recording, Sender &sender, const std::string &line) {
    recording.AwaitSilence(kKeyQuietMs);
    double sent = sender.Send(line);
    double heard = recording.AwaitSound();
    if (heard < 0) Die("no sound after the key \"" + line + "\"");
    return heard - sent;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto dashes = std::find(args.begin(), args.end(), "--");
    std::string mode = args.empty() ? "" : args[0];
    bool sound = mode == "sound", key = mode == "key";
    size_t before = key ? 4 : sound ? 3 : 2;
    if (dashes == args.end() || dashes - args.begin() != static_cast<long>(before) ||
        dashes + 1 == args.end() || (!sound && !key && mode != "exit")) {
        Die("usage: start_timing exit RUNS -- COMMAND... | sound SOURCE RUNS -- COMMAND... | "
            "key SOURCE RUNS LINE -- SENDER...");
    }
    int runs = std::atoi(args[key ? 2 : before - 1].c_str());
    if (runs <= 0) Die("RUNS must be a positive number");
    std::vector<std::string> command(dashes + 1, args.end());
    std::vector<double> ms;
    if (key) {
        Recording recording(args[1]);
        Sender sender(command);
        usleep(kSettleMs * 1000);
        KeyToSound(recording, sender, args[3]);  // its files in the page cache
        for (int i = 0; i < runs; ++i) ms.push_back(KeyToSound(recording, sender, args[3]));
    } else if (sound) {
        Recording recording(args[1]);
        ToSound(recording, command);  // its files in the page cache
        for (int i = 0; i < runs; ++i) ms.push_back(ToSound(recording, command));
    } else {
        ToExit(command);  // its files in the page cache
        for (int i = 0; i < runs; ++i) ms.push_back(ToExit(command));
    }
    std::string all;
    for (double v : ms) all += (all.empty() ? "" : ",") + std::to_string(v).substr(0, 6);
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted.size() % 2
                        ? sorted[sorted.size() / 2]
                        : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("runs=%d min_ms=%.2f median_ms=%.2f max_ms=%.2f all=%s\n", runs, sorted.front(),
                median, sorted.back(), all.c_str());
    return 0;
}
