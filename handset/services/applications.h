// The list of running applications the module walks: the idle screen
// always, with an active book; while the camera is open, the camera
// application with an active book stands last, in front.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/records.h"

namespace handset {

// The names the application list shows.
constexpr char kIdleAppName[] = "IdleScreen";
constexpr char kCameraAppName[] = "CameraBook";

class ApplicationList {
public:
    // One application as the module reads it, with the book behind it.
    struct Entry {
        std::string name;
        std::u16string wide_name;
        zandelorix::BookItems items{};
        zandelorix::BookContent content{};
        zandelorix::Book book{};
        const zandelorix::Book *book_refs[1] = {nullptr};
        zandelorix::BookList list{};
        zandelorix::Application app{};

        // Book `index` of its list, or nullptr.
        const zandelorix::Book *BookAt(int32_t index) const;
    };

    explicit ApplicationList(bool camera_open) { SetCamera(camera_open); }
    ApplicationList(const ApplicationList &) = delete;
    ApplicationList &operator=(const ApplicationList &) = delete;

    void SetCamera(bool open);
    bool CameraOpen() const { return camera_; }

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    // Application `index`, or nullptr.
    const Entry *At(int32_t index) const;
    // The application whose book list `list` is, or nullptr.
    const Entry *OwnerOf(const zandelorix::BookList *list) const;

private:
    bool camera_ = false;
    std::deque<Entry> entries_;  // records stay where they are
};

}  // namespace handset
