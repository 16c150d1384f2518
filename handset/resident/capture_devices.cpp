#include "handset/resident/capture_devices.h"

#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace handset {

namespace {

bool AllDigits(const char *name) {
    if (*name == '\0') return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

std::optional<std::string> HeldPath(const std::string &fd_dir, const std::string &pattern) {
    DIR *fds = opendir(fd_dir.c_str());
    if (fds == nullptr) return std::nullopt;  // gone, or not ours to read
    std::optional<std::string> found;
    while (dirent *entry = readdir(fds)) {
        if (!AllDigits(entry->d_name)) continue;
        char target[PATH_MAX];
        std::string link = fd_dir + "/" + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (fnmatch(pattern.c_str(), target, FNM_PATHNAME) == 0) {
            found = target;
            break;
        }
    }
    closedir(fds);
    return found;
}

std::string ProcessName(const std::string &process_dir) {
    std::ifstream comm(process_dir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::optional<std::string> FindCaptureHolder(const std::string &pattern, pid_t self,
                                             const std::string &proc) {
    DIR *processes = opendir(proc.c_str());
    if (processes == nullptr) return std::nullopt;
    std::optional<std::string> holder;
    while (dirent *entry = readdir(processes)) {
        if (!AllDigits(entry->d_name) || std::atol(entry->d_name) == self) continue;
        std::string dir = proc + "/" + entry->d_name;
        if (std::optional<std::string> path = HeldPath(dir + "/fd", pattern)) {
            holder = std::string(entry->d_name) + " (" + ProcessName(dir) + ") " + *path;
            break;
        }
    }
    closedir(processes);
    return holder;
}

CaptureDeviceWatch::CaptureDeviceWatch(std::string pattern, HandsetClock &clock,
                                       Changed changed)
    : pattern_(std::move(pattern)), clock_(clock), changed_(std::move(changed)),
      inotify_fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), next_ms_(clock.Now()) {}

CaptureDeviceWatch::~CaptureDeviceWatch() {
    if (inotify_fd_ >= 0) close(inotify_fd_);
}

void CaptureDeviceWatch::WatchNewDevices() {
    glob_t found{};
    bool added = false;
    if (glob(pattern_.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::string path = found.gl_pathv[i];
            int watch = inotify_add_watch(inotify_fd_, path.c_str(), IN_OPEN | IN_CLOSE);
            if (watch < 0 || watched_.count(watch) != 0) continue;  // known already
            watched_[watch] = path;
            added = true;
        }
    }
    globfree(&found);
    if (added) Look();  // someone may hold a new one already
}

void CaptureDeviceWatch::Look() {
    std::optional<std::string> holder = FindCaptureHolder(pattern_, getpid());
    if (holder.has_value() == held_) return;
    held_ = holder.has_value();
    changed_(held_, holder.value_or(""));
}

bool CaptureDeviceWatch::OnReadable(int64_t, EventLoop &) {
    alignas(inotify_event) char events[4096];
    bool any = false;
    for (ssize_t n; (n = read(inotify_fd_, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + n;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
            // A device that went is found again by the pattern if it comes back.
            if (event->mask & IN_IGNORED) watched_.erase(event->wd);
            any = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    if (any) Look();
    return true;
}

void CaptureDeviceWatch::OnDeadline(int64_t now_ms, EventLoop &) {
    next_ms_ = now_ms +
               static_cast<int64_t>(static_cast<double>(kDevicesIntervalMs) * clock_.Speed());
    WatchNewDevices();
}

}  // namespace handset
