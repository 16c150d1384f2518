#include "testing/handset_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace reliability {

std::string HandsetPath() { return ZX_HANDSET_PATH; }

// --- Files ---------------------------------------------------------------

TempDir::TempDir() {
    char pattern[] = "/tmp/zx-reliability-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Searchable by everyone, so a child dropped to another user gets in.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeDir(const std::string &path) {
    std::filesystem::create_directories(path);
    chmod(path.c_str(), 0755);
}

namespace {

void PutLE(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string WavBytes(int ms, int rate) {
    uint32_t frames = static_cast<uint32_t>(static_cast<int64_t>(rate) * ms / 1000);
    uint32_t data_bytes = frames * 2;
    std::string wav = "RIFF";
    PutLE(wav, 36 + data_bytes, 4);
    wav += "WAVEfmt ";
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2);  // PCM
    PutLE(wav, 1, 2);  // mono
    PutLE(wav, static_cast<uint32_t>(rate), 4);
    PutLE(wav, static_cast<uint32_t>(rate) * 2, 4);
    PutLE(wav, 2, 2);
    PutLE(wav, 16, 2);
    wav += "data";
    PutLE(wav, data_bytes, 4);
    wav.reserve(wav.size() + data_bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        double s = 2000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate);
        PutLE(wav, static_cast<uint32_t>(static_cast<int16_t>(s)) & 0xFFFF, 2);
    }
    return wav;
}

const std::vector<int> &RecordingNumbers() {
    static const std::vector<int> numbers = [] {
        std::vector<int> n;
        for (int i = 0; i <= 20; ++i) n.push_back(i);
        for (int i : {30, 31, 32, 40, 50, 80, 81, 82, 90, 91, 92}) n.push_back(i);
        return n;
    }();
    return numbers;
}

void MakeSoundFolder(const std::string &dir, const std::string &extension, int ms) {
    MakeDir(dir);
    std::string wav = WavBytes(ms);
    for (int number : RecordingNumbers()) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d.%s", number, extension.c_str());
        WriteFile(dir + "/" + name, wav);
    }
}

// --- Processes -------------------------------------------------------------

namespace {

struct Child {
    pid_t pid = -1;
    int in_fd = -1;   // our end of its standard input
    int out_fd = -1;  // our end of its standard output
    int err_fd = -1;  // our end of its standard error, or -1: inherited
};

[[noreturn]] void ChildFails(const char *what) {
    std::fprintf(stderr, "cannot start the handset: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

Child Spawn(const std::vector<std::string> &args, const SpawnOptions &options,
            bool capture_err) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 || (capture_err && pipe(err) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_text = {options.program.empty() ? HandsetPath()
                                                                  : options.program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = options.env;
    for (char **e = environ; *e; ++e) {
        std::string name(*e, std::strcspn(*e, "="));
        bool replaced = false;
        for (const std::string &mine : options.env) {
            replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) env_text.push_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in_file = options.stdin_path.empty() ? -1 : open(options.stdin_path.c_str(), O_RDONLY);
        int err_file = options.stderr_path.empty()
                           ? -1
                           : open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_file >= 0 ? in_file : in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (capture_err) dup2(err[1], STDERR_FILENO);
        if (err_file >= 0) dup2(err_file, STDERR_FILENO);
        for (int fd : {in_file, err_file}) {
            if (fd > STDERR_FILENO) close(fd);
        }
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd > STDERR_FILENO) close(fd);
        }
        if (options.run_as) {
            if (setgroups(0, nullptr) != 0 || setgid(*options.run_as) != 0 ||
                setuid(*options.run_as) != 0) {
                ChildFails("setuid");
            }
        }
        execve(argv[0], argv.data(), envp.data());
        ChildFails(argv[0]);
    }
    close(in[0]);
    close(out[1]);
    if (capture_err) close(err[1]);
    Child child;
    child.pid = pid;
    child.in_fd = in[1];
    child.out_fd = out[0];
    child.err_fd = capture_err ? err[0] : -1;
    return child;
}

RunResult Reap(pid_t pid) {
    RunResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

RunResult RunHandset(const std::vector<std::string> &args, const SpawnOptions &options) {
    // A child that stops reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    Child child = Spawn(args, options, true);
    std::string out, err;
    size_t fed = 0;
    if (options.stdin_text.empty()) {
        close(child.in_fd);
        child.in_fd = -1;
    }
    // Feeds standard input and drains both outputs together, so that no
    // pipe fills up and stalls the child.
    while (child.out_fd >= 0 || child.err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (child.out_fd >= 0) fds[n++] = {child.out_fd, POLLIN, 0};
        if (child.err_fd >= 0) fds[n++] = {child.err_fd, POLLIN, 0};
        if (child.in_fd >= 0) fds[n++] = {child.in_fd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            if (fd == child.in_fd) {
                ssize_t w = write(fd, options.stdin_text.data() + fed,
                                  options.stdin_text.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                if (w < 0 || fed == options.stdin_text.size()) {
                    close(child.in_fd);
                    child.in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fd, buffer, sizeof buffer);
            std::string &sink = fd == child.out_fd ? out : err;
            if (r > 0) {
                sink.append(buffer, static_cast<size_t>(r));
            } else {
                close(fd);
                (fd == child.out_fd ? child.out_fd : child.err_fd) = -1;
            }
        }
    }
    if (child.in_fd >= 0) close(child.in_fd);
    RunResult result = Reap(child.pid);
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
}

HandsetProcess::HandsetProcess(const std::vector<std::string> &args,
                               const SpawnOptions &options) {
    Child child = Spawn(args, options, false);
    if (options.keep_stdin) {
        in_fd_ = child.in_fd;
    } else {
        close(child.in_fd);
    }
    pid_ = child.pid;
    out_fd_ = child.out_fd;
}

void HandsetProcess::Write(const std::string &text) {
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (in_fd_ >= 0 && done < text.size()) {
        ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

HandsetProcess::~HandsetProcess() {
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(pid_);
    }
}

bool HandsetProcess::ReadLine(std::string &line) {
    for (;;) {
        size_t newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            line.assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            return true;
        }
        if (eof_) return false;
        buffer_.erase(0, start_);
        start_ = 0;
        char chunk[1 << 16];
        ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            if (buffer_.empty()) return false;
            buffer_ += '\n';
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

RunResult HandsetProcess::Wait() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
    std::string ignored;
    while (ReadLine(ignored)) {
    }
    RunResult result = Reap(pid_);
    pid_ = -1;
    return result;
}

int64_t ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

// --- The trace -------------------------------------------------------------

std::optional<TraceLine> ParseTraceLine(const std::string &line) {
    int h, m, s, ms;
    char tail;
    if (line.size() < 13 || line[12] != ' ' ||
        std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &s, &ms, &tail) != 5) {
        return std::nullopt;
    }
    TraceLine parsed;
    parsed.time_of_day_ms = ((h * 60 + m) * 60 + s) * 1000LL + ms;
    parsed.text = line.substr(13);
    return parsed;
}

std::vector<TraceLine> ParseTrace(const std::string &trace) {
    std::vector<TraceLine> lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (auto parsed = ParseTraceLine(line)) lines.push_back(std::move(*parsed));
    }
    return lines;
}

std::string ClockText(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000 % 24),
                  static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

std::vector<TraceLine> LinesStartingWith(const std::vector<TraceLine> &trace,
                                         const std::string &prefix) {
    std::vector<TraceLine> out;
    for (const TraceLine &line : trace) {
        if (line.text.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

std::vector<TraceLine> LinesHolding(const std::vector<TraceLine> &trace,
                                    const std::string &part) {
    std::vector<TraceLine> out;
    for (const TraceLine &line : trace) {
        if (line.text.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

// --- What an announcement says ---------------------------------------------

namespace {

// The form of a word after `number`: many (+0), one (+1) or few (+2).
int WordForm(int number) {
    if (number % 100 >= 10 && number % 100 <= 19) return 0;
    int last = number % 10;
    if (last == 1) return 1;
    if (last >= 2 && last <= 4) return 2;
    return 0;
}

}  // namespace

std::vector<int> ExpectedPieces(int hour, int minute) {
    std::vector<int> pieces;
    if (hour <= 20) {
        pieces.push_back(hour);
    } else {
        pieces.push_back(20);
        pieces.push_back(hour - 20);
    }
    pieces.push_back(80 + WordForm(hour));
    auto minute_unit = [](int unit) { return unit == 1 ? 31 : unit == 2 ? 32 : unit; };
    if (minute <= 20) {
        pieces.push_back(minute >= 10 ? minute : minute_unit(minute));
    } else if (minute % 10 == 0) {
        pieces.push_back(minute);
    } else {
        pieces.push_back(minute / 10 * 10);
        pieces.push_back(minute_unit(minute % 10));
    }
    pieces.push_back(90 + WordForm(minute));
    return pieces;
}

std::vector<std::string> ExpectedFiles(int hour, int minute, const std::string &extension) {
    std::vector<std::string> files;
    for (int number : ExpectedPieces(hour, minute)) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d.%s", number, extension.c_str());
        files.push_back(name);
    }
    return files;
}

}  // namespace reliability
