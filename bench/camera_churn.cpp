// camera_churn HANDSET CONFIG_DIR SECONDS [DESCRIPTORS] [OPENS_PER_SECOND]:
// the resident clock's camera watch under churn. Other processes hold
// DESCRIPTORS files open (default 38000), the clock watches a device file
// of its own folder, and this program opens and closes that file
// OPENS_PER_SECOND times a second (default 900) for SECONDS; it prints the
// CPU the clock took in that window, as a share of one CPU:
//   cpu 1.9 % over 20 s; 900 opens a second; 38000 descriptors elsewhere
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User and system time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A process that holds `count` descriptors open until the pipe `stop`
// closes; it says it is ready with a byte on `ready`.
pid_t StartHolder(int count, int ready, const int stop[2]) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(stop[1]);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(count) + 64);
    limit.rlim_max = std::max(limit.rlim_max, limit.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int i = 0; i < count && open("/dev/null", O_RDONLY) >= 0; ++i) {
    }
    char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(1);
    while (read(stop[0], &byte, 1) > 0) {
    }
    _exit(0);
}

pid_t StartClock(const std::string &handset, const std::string &config, const std::string &dir) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int none = open("/dev/null", O_RDWR);
    dup2(none, STDIN_FILENO);
    dup2(none, STDOUT_FILENO);
    dup2(none, STDERR_FILENO);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    std::string pattern = dir + "/video*";
    execl(handset.c_str(), handset.c_str(), "--resident", "--no-dnd-bus", "--no-dnd-gnome",
          "--camera-devices", pattern.c_str(), "--audio", "null", "--config-dir", config.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
}

// Opens and closes `device` `per_second` times a second, in steps of 10 ms.
void Churn(const std::string &device, int per_second, double seconds) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    int per_step = per_second / 100;
    for (int step = 0; step < static_cast<int>(seconds * 100); ++step) {
        for (int i = 0; i < per_step; ++i) close(open(device.c_str(), O_RDONLY | O_CLOEXEC));
        next.tv_nsec += 10'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: camera_churn HANDSET CONFIG_DIR SECONDS [DESCRIPTORS] "
                     "[OPENS_PER_SECOND]\n");
        return 2;
    }
    double seconds = std::atof(argv[3]);
    int descriptors = argc > 4 ? std::atoi(argv[4]) : 38000;
    int per_second = argc > 5 ? std::atoi(argv[5]) : 900;
    char folder[] = "/tmp/zx-churn.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    std::string dir = folder;
    mkdir((dir + "/run").c_str(), 0700);
    std::string device = dir + "/video0";
    close(open(device.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));

    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) return 1;
    constexpr int kPerHolder = 10000;  // within a usual hard limit
    std::vector<pid_t> holders;
    for (int left = descriptors; left > 0; left -= kPerHolder) {
        holders.push_back(StartHolder(std::min(left, kPerHolder), ready[1], stop));
    }
    close(stop[0]);
    char byte;
    for (size_t i = 0; i < holders.size(); ++i) {
        if (read(ready[0], &byte, 1) != 1) return 1;
    }
    pid_t clock = StartClock(argv[1], argv[2], dir);
    Churn(device, per_second, 3);  // start-up over, the device watched
    double cpu_before = CpuSeconds(clock), start = MonotonicSeconds();
    Churn(device, per_second, seconds);
    double cpu = CpuSeconds(clock) - cpu_before, window = MonotonicSeconds() - start;

    kill(clock, SIGTERM);
    waitpid(clock, nullptr, 0);
    close(stop[1]);
    for (pid_t holder : holders) waitpid(holder, nullptr, 0);
    std::filesystem::remove_all(dir);
    std::printf("cpu %.1f %% over %.0f s; %d opens a second; %d descriptors elsewhere\n",
                100.0 * cpu / window, window, per_second, descriptors);
    return 0;
}
