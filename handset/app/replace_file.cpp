/*
 * Fills a temporary file in the target's own folder, then renames it over the target, so the old
 * file stays untouched until the new one is complete.
 */
#include "handset/app/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace handset {

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    // A write may take only part of the text, so each round starts where the last one stopped.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFile(const std::string &path, const std::string &text, mode_t mode,
                 std::string &error) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Same folder, because rename cannot cross file systems; "a/b.conf" gives "a/.b.conf.XXXXXX".
    std::string temporary = folder + "/." + name + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    bool written = fd >= 0 && WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // Kept at once, since close and unlink can overwrite errno.
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written) saved = errno;
    error = "cannot write " + path + ": " + std::strerror(saved);
    if (fd >= 0) unlink(temporary.c_str());
    return false;
}

}  // namespace handset
