/*
 * Reads a module's file whole into memory and writes the handset's values into a module's platform
 * constant slots. The reading half opens first and questions the open descriptor, so the type and
 * size it judges belong to the very file it then reads. The filling half knows nothing of how
 * slots are stored and works through two callbacks, one giving the number a slot names, one
 * storing the value.
 */
#include "handset/backends/loading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handset/services/handset.h"
#include "handset/services/key_names.h"

namespace handset {

bool ReadModuleFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The reason is worked out before this is entered, so an errno text is taken before close can
    // change errno.
    auto refuse = [&](const std::string &why) {
        close(fd);
        error = path + " is no Zandelorix module: " + why;
        return false;
    };
    struct stat st;
    if (fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return refuse("it is a folder");
    if (!S_ISREG(st.st_mode)) return refuse("it is no regular file (a pipe, a device or a socket)");
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxModuleFileBytes) {
        return refuse("the file is " + std::to_string(size) +
                      " bytes, and the handset reads module files of at most " +
                      std::to_string(kMaxModuleFileBytes));
    }
    bytes.resize(size);
    size_t got = 0;
    // One read may give fewer bytes than asked for, so each pass goes on at `got`; a read broken
    // off by a signal is repeated.
    while (got < size) {
        ssize_t n = read(fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;  // shorter than it was a moment ago
        got += static_cast<size_t>(n);
    }
    // Cuts off the zero bytes that were never read: a file of 1000 bytes that ends after 600
    // leaves 600.
    bytes.resize(got);
    close(fd);
    return true;
}

void FillPlatformConstants(Handset &handset, uint32_t count,
                           const std::function<int32_t(uint32_t slot)> &number_of,
                           const std::function<void(uint32_t slot, int32_t value)> &set) {
    for (uint32_t slot = 0; slot < count; ++slot) {
        int32_t number = number_of(slot);
        if (std::optional<int32_t> value = PlatformConstantValue(number)) {
            set(slot, *value);
        } else {
            handset.trace().Line(handset.Now(), "warning: the module names platform constant " +
                                                    std::to_string(number) +
                                                    ", which this handset does not have");
        }
    }
}

}  // namespace handset
