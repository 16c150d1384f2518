#include "handset/services/standard_output.h"

#include <cerrno>
#include <cstdio>

namespace handset {

namespace {
int g_first_error = 0;
}  // namespace

void NoteStandardOutputError(int error) {
    if (g_first_error == 0) g_first_error = error != 0 ? error : EIO;
}

void FlushStandardOutput() {
    if (std::fflush(stdout) != 0) NoteStandardOutputError(errno);
}

int StandardOutputError() {
    FlushStandardOutput();
    // A failure whose reason went before it could be kept.
    if (std::ferror(stdout)) NoteStandardOutputError(EIO);
    return g_first_error;
}

}  // namespace handset
