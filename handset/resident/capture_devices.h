// The camera application counts as in front while any process holds a
// video capture device open: found through the links in /proc/*/fd,
// matched against a pattern (default /dev/video*). The devices are watched
// for opens and closes (inotify), and /proc is read only when one comes,
// so an idle clock reads nothing. Devices plugged in since are found by a
// watch on the pattern's folder (names that come or change there and match
// the pattern's last part); where the folder has a wildcard or cannot be
// watched, the pattern is looked at again every ten seconds.
//
// A reading of /proc costs in proportion to the descriptors open on the
// machine, and a device can be opened and closed hundreds of times a
// second: the first open or close after a quiet spell is looked into at
// once; those that follow wait in the kernel's queue until the gap since
// the last reading is over, are then read and dropped, and /proc is read
// again, so that the last reading comes after the last open or close. The
// gap is half a second, or more where a reading costs more: so many times
// what the last one took. A reading is done a slice at a time.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>

#include "handset/loop/event_loop.h"

namespace handset {

// The first process but `self` that holds open a file whose path matches
// the shell pattern, as "PID (NAME) PATH"; nullopt when none does. Only
// processes whose descriptors we may read count (our user's).
std::optional<std::string> FindCaptureHolder(const std::string &pattern, pid_t self,
                                             const std::string &proc = "/proc");

// That search a slice at a time, so that a machine with many descriptors
// open holds nothing up for long.
class HolderSearch {
public:
    HolderSearch(std::string pattern, pid_t self, std::string proc = "/proc");
    ~HolderSearch();
    HolderSearch(const HolderSearch &) = delete;
    HolderSearch &operator=(const HolderSearch &) = delete;

    // Reads on, at most `descriptors` of them; true once it is over.
    bool Step(size_t descriptors);
    const std::optional<std::string> &Holder() const { return holder_; }

private:
    bool EnterNextProcess();
    bool Finish();

    std::string pattern_;
    pid_t self_;
    std::string proc_;
    DIR *processes_;
    DIR *fds_ = nullptr;   // of the process read now
    std::string process_;  // its number
    std::optional<std::string> holder_;
};

class CaptureDeviceWatch : public InputSource {
public:
    static constexpr int64_t kDevicesIntervalMs = 10000;  // real time
    static constexpr int64_t kRescanGapMs = 500;          // real time, at least
    // The gap over the processor time of the last reading of /proc: at most
    // one part in this many of a processor goes to readings under churn.
    static constexpr int64_t kGapOverScanCost = 40;
    // Descriptors read in one turn of the loop.
    static constexpr size_t kDescriptorsPerTurn = 2048;
    using Changed = std::function<void(bool held, const std::string &holder)>;

    CaptureDeviceWatch(std::string pattern, HandsetClock &clock, Changed changed);
    ~CaptureDeviceWatch() override;

    // An open or a close of a watched device; not looked at while a reading
    // of /proc is due or under way, which tells what came meanwhile.
    int Fd() const override { return look_at_ || search_ ? -1 : inotify_fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &) override {
        TakeEvents(now_ms);
        return true;
    }
    // Time to look for new devices, to read /proc after opens or closes, or
    // to read on.
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &) override { Advance(now_ms); }
    void OnClockStep(int64_t, int64_t step_ms) override;
    bool Background() const override { return true; }

    // What the loop's calls do, for tests that drive the clock themselves:
    // the opens and closes read, and what is due at `now_ms` done.
    void TakeEvents(int64_t now_ms);
    void Advance(int64_t now_ms);
    // How many readings of /proc were finished.
    uint64_t Scans() const { return scans_; }
    // The earliest time of the next reading, once one was made: the gap
    // grows with what the last reading cost, more on a busy machine.
    std::optional<int64_t> GapEnds() const { return gap_ends_; }

private:
    int64_t RealToHandsetMs(int64_t real_ms) const;
    void WatchFolder();
    void WatchNewDevices(int64_t now_ms);
    void WatchDevicesThatCame(int64_t now_ms);
    bool DrainEvents();
    void LookAfterTheGap(int64_t now_ms);
    void Search(int64_t now_ms);

    std::string pattern_;
    HandsetClock &clock_;
    Changed changed_;
    int inotify_fd_ = -1;
    std::map<int, std::string> watched_;    // by watch descriptor
    int folder_watch_ = -1;                 // the pattern's folder, or -1
    std::string name_pattern_;              // the pattern's last part
    bool devices_came_ = false;             // a matching name came to the folder
    std::optional<int64_t> next_ms_;        // the next look at the pattern, if timed
    std::optional<int64_t> look_at_;        // opens or closes came: read /proc then
    std::optional<int64_t> gap_ends_;       // the earliest time of the next reading
    std::unique_ptr<HolderSearch> search_;  // a reading under way
    int64_t search_cost_ns_ = 0;            // its processor time so far
    int64_t next_slice_ms_ = 0;
    uint64_t scans_ = 0;
    bool held_ = false;
};

}  // namespace handset
