// Reading a whole file the handset is given: a configuration, a script.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace handset
