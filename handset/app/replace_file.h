// Writing a file the user keeps (a configuration, the remembered volume)
// so that a reader finds the old file or the new one whole, never half:
// the new text goes to a temporary file beside it, which then takes the
// old one's place.
#pragma once

#include <sys/types.h>

#include <string>

namespace handset {

// All of `text` to the descriptor; false when a write failed (errno says why).
bool WriteAll(int fd, const std::string &text);

// `path` replaced by a file holding `text` with the permissions `mode`,
// flushed to the disk before it takes the old one's place. False, with
// `error` ("cannot write PATH: No space left on device"), when it could not
// be; the old file is then as it was.
bool ReplaceFile(const std::string &path, const std::string &text, mode_t mode, std::string &error);

}  // namespace handset
