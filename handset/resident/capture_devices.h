// The camera application counts as in front while any process holds a
// video capture device open: found through the links in /proc/*/fd,
// matched against a pattern (default /dev/video*). The devices are watched
// for opens and closes (inotify), and /proc is read only when one comes,
// so an idle clock reads nothing; the pattern is looked at again every ten
// seconds for devices plugged in since.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <map>
#include <string>

#include "handset/loop/event_loop.h"

namespace handset {

// The first process but `self` that holds open a file whose path matches
// the shell pattern, as "PID (NAME) PATH"; nullopt when none does. Only
// processes whose descriptors we may read count (our user's).
std::optional<std::string> FindCaptureHolder(const std::string &pattern, pid_t self,
                                             const std::string &proc = "/proc");

class CaptureDeviceWatch : public InputSource {
public:
    static constexpr int64_t kDevicesIntervalMs = 10000;  // real time
    using Changed = std::function<void(bool held, const std::string &holder)>;

    CaptureDeviceWatch(std::string pattern, HandsetClock &clock, Changed changed);
    ~CaptureDeviceWatch() override;

    // An open or a close of a watched device.
    int Fd() const override { return inotify_fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    // Time to look for new devices.
    std::optional<int64_t> Deadline() const override { return next_ms_; }
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    void OnClockStep(int64_t, int64_t step_ms) override { next_ms_ += step_ms; }
    bool Background() const override { return true; }

private:
    void WatchNewDevices();
    void Look();

    std::string pattern_;
    HandsetClock &clock_;
    Changed changed_;
    int inotify_fd_ = -1;
    std::map<int, std::string> watched_;  // by watch descriptor
    int64_t next_ms_;
    bool held_ = false;
};

}  // namespace handset
