// Reading a whole file the handset is given: a configuration, a script.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace handset {

// The whole file into `text`; false with the reason in `error` ("No such
// file or directory", "Is a directory", "read error") when it cannot be
// read, and `text` as it was.
inline bool ReadWholeFile(const std::string &path, std::string &text, std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return false;
    }
    text = buffer.str();
    return true;
}

enum class FileReading {
    Read,        // the file is in `text`
    Unreadable,  // `error` says why
    TooLarge,    // larger than the bound; not a byte of it read
};

// A regular file whole into `text`, when it holds at most `max_bytes`:
// opened without waiting, so that a FIFO is refused instead of waited on,
// and its size checked before it is read. `error`: "No such file or
// directory", "it is a folder", "it is no regular file (a pipe, a device
// or a socket)", "it is N bytes"; `size` (if given) the size found.
inline FileReading ReadRegularFile(const std::string &path, uint64_t max_bytes, std::string &text,
                                   std::string &error, uint64_t *size = nullptr) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return FileReading::Unreadable;
    }
    struct stat st;
    FileReading outcome = FileReading::Read;
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        outcome = FileReading::Unreadable;
    } else if (S_ISDIR(st.st_mode)) {
        error = "it is a folder";
        outcome = FileReading::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        error = "it is no regular file (a pipe, a device or a socket)";
        outcome = FileReading::Unreadable;
    } else {
        if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
        if (static_cast<uint64_t>(st.st_size) > max_bytes) {
            error = "it is " + std::to_string(st.st_size) + " bytes";
            outcome = FileReading::TooLarge;
        }
    }
    std::string read_text;
    if (outcome == FileReading::Read) read_text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (outcome == FileReading::Read) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            outcome = FileReading::Unreadable;
        } else if (n == 0) {
            break;
        } else if (read_text.size() + static_cast<size_t>(n) > max_bytes) {
            // Grown since its size was taken: the bound still holds.
            error = "it is more than " + std::to_string(max_bytes) + " bytes";
            outcome = FileReading::TooLarge;
        } else {
            read_text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (outcome == FileReading::Read) text = std::move(read_text);
    return outcome;
}

}  // namespace handset
