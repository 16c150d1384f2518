/*
 * Resets the fake platform to counting only, and turns raw input bytes into heap or string text
 * for the targets.
 */
#include "fuzz/fuzz_support.h"

#include <cstring>

using namespace zandelorix;

namespace fuzzsupport {

void Install() {
    fake::Settings counted_only;
    counted_only.record = false;
    fake::Reset(counted_only);
}

char *NewText(const uint8_t *data, size_t size) {
    char *text = new char[size + 1];
    if (size != 0) std::memcpy(text, data, size);
    text[size] = '\0';
    return text;
}

char *NewText(const std::string &text) {
    return NewText(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::string TextOf(const uint8_t *data, size_t size) {
    std::string text;
    // The size test comes first, so input without a NUL is not read past its end.
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        text += static_cast<char>(data[i]);
    }
    return text;
}

}  // namespace fuzzsupport
