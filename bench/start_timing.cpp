// start_timing: how long a command takes from its start, timed from outside.
//
//   start_timing exit RUNS -- COMMAND [ARGS...]
//   start_timing sound SOURCE RUNS -- COMMAND [ARGS...]
//
// `exit`: from the spawn to the command's end. `sound`: from the spawn to
// the first sample that is not silence at SOURCE, a PulseAudio source
// (the monitor of a null sink), recorded with parec; the command and what
// it started are then ended (SIGTERM to its process group) and the source
// is let fall silent before the next run. The recording's own delay is in
// every figure alike, so commands timed through one source compare.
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
// to `out_fd` instead when it is not -1), in a process group of its own.
pid_t Spawn(const std::vector<std::string> &args, int out_fd = -1) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

    // Until silence has lasted kQuietMs.
    void AwaitSilence() {
        double quiet = 0;
        if (!ReadFor(kGiveUpMs, [&](bool loud, double ms) {
                quiet = loud ? 0 : quiet + ms;
                return quiet >= kQuietMs;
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

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto dashes = std::find(args.begin(), args.end(), "--");
    bool sound = !args.empty() && args[0] == "sound";
    size_t before = sound ? 3 : 2;
    if (dashes == args.end() || dashes - args.begin() != static_cast<long>(before) ||
        dashes + 1 == args.end() || (!sound && args[0] != "exit")) {
        Die("usage: start_timing exit RUNS -- COMMAND... | sound SOURCE RUNS -- COMMAND...");
    }
    int runs = std::atoi(args[before - 1].c_str());
    if (runs <= 0) Die("RUNS must be a positive number");
    std::vector<std::string> command(dashes + 1, args.end());
    std::vector<double> ms;
    if (sound) {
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
