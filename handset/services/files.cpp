/*
 * Gives the module read-only access to host files through numbered handles that FileTable maps to
 * descriptors. Open hands out a handle, Read and Close look it up, and Status works from a path
 * without one. Each call reports a result together with the reason for a failure, which the caller
 * can show. Two injected faults, a failing status and a short read, are checked here on every
 * call.
 */
#include "handset/services/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace handset {
namespace {

FileOutcome Failed(const std::string &why) { return {-1, why}; }
FileOutcome FailedWithErrno() { return Failed(std::strerror(errno)); }

}  // namespace

std::string FilePath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return std::string(folder) + "/" + std::string(name);
}

std::string SoundFolder(const std::string &config_dir, const std::string &folder) {
    if (!folder.empty() && folder.front() == '/') return folder;
    return folder.empty() ? config_dir : config_dir + "/" + folder;
}

FileTable::~FileTable() { CloseAll(); }

void FileTable::CloseAll() {
    // Handle numbers do not start over afterwards, so a handle kept from before stays unknown.
    for (auto &[handle, fd] : files_) close(fd);
    files_.clear();
}

FileOutcome FileTable::Open(const std::string &path) {
    if (files_.size() >= kMaxOpenFiles) {
        errno = EMFILE;
        return FailedWithErrno();
    }
    // Without waiting: a FIFO would hold the open until a writer came.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailedWithErrno();
    struct stat info {};
    // info starts zeroed, so when fstat fails the folder test below is false.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        bool folder = S_ISDIR(info.st_mode);
        close(fd);
        if (folder) {
            // Set after close, which may change errno itself.
            errno = EISDIR;
            return FailedWithErrno();
        }
        return Failed("no regular file");
    }
    int32_t handle = next_handle_++;
    files_[handle] = fd;
    return {handle, ""};
}

FileOutcome FileTable::Close(int32_t handle) {
    auto it = files_.find(handle);
    if (it == files_.end()) return Failed("bad handle");
    close(it->second);
    files_.erase(it);
    return {0, ""};
}

FileOutcome FileTable::Read(int32_t handle, void *buffer, uint32_t count) {
    auto it = files_.find(handle);
    if (it == files_.end() || (buffer == nullptr && count != 0)) return Failed("bad handle");
    // The result is a signed count, so one read gives at most 2 GiB.
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    // Halved after the limit, so a request for 5 bytes gives at most 2.
    if (faults_.file_read_short) count /= 2;
    uint32_t got = 0;
    // A single read may give less than asked; the loop goes on until the count is met or the file
    // ends.
    while (got < count) {
        ssize_t n = read(it->second, static_cast<char *>(buffer) + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        // Bytes from earlier rounds are not reported then, though they are in the buffer and the
        // file position has moved.
        if (n < 0) return FailedWithErrno();
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    return {static_cast<int32_t>(got), ""};
}

FileOutcome FileTable::Status(const std::string &path, zandelorix::FileStatusRecord *status) {
    if (faults_.file_status_fails) return Failed("injected fault");
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return FailedWithErrno();
    if (status == nullptr || info.st_size > 0xFFFFFFFELL) return Failed("too large");
    *status = zandelorix::FileStatusRecord{};
    status->platform_word0 = static_cast<uint32_t>(info.st_mode);
    status->platform_word1 = static_cast<uint32_t>(info.st_mtime);
    status->size = static_cast<uint32_t>(info.st_size);
    return {0, ""};
}

}  // namespace handset
