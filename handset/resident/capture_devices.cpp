#include "handset/resident/capture_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace handset {

namespace {

bool AllDigits(const char *name) {
    if (*name == '\0') return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

std::string ProcessName(const std::string &process_dir) {
    std::ifstream comm(process_dir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

HolderSearch::HolderSearch(std::string pattern, pid_t self, std::string proc)
    : pattern_(std::move(pattern)),
      self_(self),
      proc_(std::move(proc)),
      processes_(opendir(proc_.c_str())) {}

HolderSearch::~HolderSearch() {
    if (fds_ != nullptr) closedir(fds_);
    if (processes_ != nullptr) closedir(processes_);
}

// The next process whose descriptors we may read (our user's).
bool HolderSearch::EnterNextProcess() {
    while (dirent *entry = readdir(processes_)) {
        if (!AllDigits(entry->d_name) || std::atol(entry->d_name) == self_) continue;
        process_ = entry->d_name;
        fds_ = opendir((proc_ + "/" + process_ + "/fd").c_str());
        if (fds_ != nullptr) return true;  // else gone, or not ours to read
    }
    return false;
}

bool HolderSearch::Step(size_t descriptors) {
    if (processes_ == nullptr) return true;
    while (descriptors > 0) {
        if (fds_ == nullptr && !EnterNextProcess()) return Finish();
        dirent *entry = readdir(fds_);
        if (entry == nullptr) {
            closedir(fds_);
            fds_ = nullptr;
            continue;
        }
        if (!AllDigits(entry->d_name)) continue;
        --descriptors;
        char target[PATH_MAX];
        ssize_t n = readlinkat(dirfd(fds_), entry->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (fnmatch(pattern_.c_str(), target, FNM_PATHNAME) == 0) {
            holder_ = process_ + " (" + ProcessName(proc_ + "/" + process_) + ") " + target;
            return Finish();
        }
    }
    return false;
}

bool HolderSearch::Finish() {
    if (fds_ != nullptr) closedir(fds_);
    if (processes_ != nullptr) closedir(processes_);
    fds_ = nullptr;
    processes_ = nullptr;
    return true;
}

std::optional<std::string> FindCaptureHolder(const std::string &pattern, pid_t self,
                                             const std::string &proc) {
    HolderSearch search(pattern, self, proc);
    while (!search.Step(std::numeric_limits<size_t>::max())) {
    }
    return search.Holder();
}

CaptureDeviceWatch::CaptureDeviceWatch(std::string pattern, HandsetClock &clock, Changed changed)
    : pattern_(std::move(pattern)),
      clock_(clock),
      changed_(std::move(changed)),
      inotify_fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      next_ms_(clock.Now()) {
    WatchFolder();
}

CaptureDeviceWatch::~CaptureDeviceWatch() {
    if (inotify_fd_ >= 0) close(inotify_fd_);
}

int64_t CaptureDeviceWatch::RealToHandsetMs(int64_t real_ms) const {
    return static_cast<int64_t>(static_cast<double>(real_ms) * clock_.Speed());
}

// A folder without wildcards is watched for names that come (created,
// moved in) or change (a device node made readable after its creation).
void CaptureDeviceWatch::WatchFolder() {
    size_t slash = pattern_.rfind('/');
    if (inotify_fd_ < 0 || slash == std::string::npos) return;
    std::string folder = slash == 0 ? "/" : pattern_.substr(0, slash);
    if (folder.find_first_of("*?[\\") != std::string::npos) return;
    folder_watch_ =
        inotify_add_watch(inotify_fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    if (folder_watch_ >= 0) name_pattern_ = pattern_.substr(slash + 1);
}

void CaptureDeviceWatch::WatchNewDevices(int64_t now_ms) {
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
    if (added && !look_at_) look_at_ = now_ms;  // someone may hold a new one already
}

// Read whole and dropped: that there were any is all that counts.
bool CaptureDeviceWatch::DrainEvents() {
    alignas(inotify_event) char events[16384];
    bool any = false;
    for (ssize_t n; (n = read(inotify_fd_, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + n;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            // Lost events may have been names that came too.
            if (event->mask & IN_Q_OVERFLOW) devices_came_ = true;
            if (folder_watch_ >= 0 && event->wd == folder_watch_) {
                // The folder went: the pattern is looked at by the interval again.
                if (event->mask & IN_IGNORED) folder_watch_ = -1;
                devices_came_ |= folder_watch_ < 0;
                devices_came_ |=
                    event->len > 0 && fnmatch(name_pattern_.c_str(), event->name, FNM_PERIOD) == 0;
                continue;
            }
            // A device that went is found again by the pattern if it comes back.
            if (event->mask & IN_IGNORED) watched_.erase(event->wd);
            any = true;
        }
    }
    return any;
}

void CaptureDeviceWatch::LookAfterTheGap(int64_t now_ms) {
    look_at_ = std::max(now_ms, gap_ends_.value_or(now_ms));
}

void CaptureDeviceWatch::TakeEvents(int64_t now_ms) {
    if (DrainEvents()) LookAfterTheGap(now_ms);
    WatchDevicesThatCame(now_ms);
}

void CaptureDeviceWatch::WatchDevicesThatCame(int64_t now_ms) {
    if (!devices_came_) return;
    devices_came_ = false;
    if (folder_watch_ < 0 && !next_ms_) next_ms_ = now_ms + RealToHandsetMs(kDevicesIntervalMs);
    WatchNewDevices(now_ms);
}

void CaptureDeviceWatch::Advance(int64_t now_ms) {
    if (next_ms_ && now_ms >= *next_ms_) {
        // Once at the start where the folder is watched, else every interval.
        next_ms_.reset();
        if (folder_watch_ < 0) next_ms_ = now_ms + RealToHandsetMs(kDevicesIntervalMs);
        WatchNewDevices(now_ms);
    }
    if (!search_ && look_at_ && now_ms >= *look_at_) {
        look_at_.reset();
        DrainEvents();  // what came in the gap: this reading tells it
        search_ = std::make_unique<HolderSearch>(pattern_, getpid());
        search_cost_ns_ = 0;
    }
    if (search_) Search(now_ms);
    WatchDevicesThatCame(now_ms);  // names read with the opens and closes
}

// One slice of the reading; at its end, the gap its cost sets and the
// state it found.
void CaptureDeviceWatch::Search(int64_t now_ms) {
    int64_t before = ThreadCpuNs();
    bool done = search_->Step(kDescriptorsPerTurn);
    search_cost_ns_ += ThreadCpuNs() - before;
    next_slice_ms_ = now_ms;  // at once, once the loop has looked at the rest
    if (!done) return;
    std::optional<std::string> holder = search_->Holder();
    search_.reset();
    ++scans_;
    int64_t gap_ms = std::max(kRescanGapMs, search_cost_ns_ * kGapOverScanCost / 1000000);
    gap_ends_ = now_ms + RealToHandsetMs(gap_ms);
    if (DrainEvents()) LookAfterTheGap(now_ms);  // opens or closes came while it read
    if (holder.has_value() == held_) return;
    held_ = holder.has_value();
    changed_(held_, holder.value_or(""));
}

std::optional<int64_t> CaptureDeviceWatch::Deadline() const {
    if (search_) return next_slice_ms_;
    if (look_at_ && next_ms_) return std::min(*look_at_, *next_ms_);
    return look_at_ ? look_at_ : next_ms_;
}

void CaptureDeviceWatch::OnClockStep(int64_t, int64_t step_ms) {
    if (next_ms_) *next_ms_ += step_ms;
    if (look_at_) *look_at_ += step_ms;
    if (gap_ends_) *gap_ends_ += step_ms;
}

}  // namespace handset
