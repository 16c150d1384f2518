/*
 * Holds the small text helpers of the check: some shape paths, counts, times and file names for
 * display, others tell how a value is written. ScanKeys walks the raw text line by line and
 * collects the keys with their line numbers, both bracketed ones and known names without brackets.
 * The functions share no state, and their results depend on their arguments, except that Resolved
 * asks the file system.
 */
#include "handset/check/check_text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "handset/check/module_view.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// Bytes from 0x80 up count as printable, so UTF-8 names are shown as they stand. The cast is
// needed where char is signed: such bytes would be negative there and pass for control characters.
bool IsPrintable(const std::string &text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string Shown(const std::string &text, size_t max) {
    if (!IsPrintable(text)) return Quote(text, max);
    // The dots count towards max: with 40, a text of 41 bytes keeps 37 and gets "...". max must be
    // at least 3, since the subtraction is unsigned.
    return text.size() <= max ? text : text.substr(0, max - 3) + "...";
}

std::string Resolved(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved = real;
    // realpath allocates the result when given a null buffer, so it is freed once copied.
    std::free(real);
    return resolved;
}

std::string Plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Seconds(int64_t ms) {
    char text[32];
    // Whole seconds get no decimals; others get one, so 12340 ms gives "12.3 s".
    std::snprintf(text, sizeof text, ms % 1000 ? "%.1f s" : "%.0f s",
                  static_cast<double>(ms) / 1000);
    return text;
}

std::string TwoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string RecordingFile(int number, const std::string &extension) {
    return TwoDigits(number) + "." + extension;
}

std::string RecordingName(int number, const std::string &extension) {
    return Shown(RecordingFile(number, extension), 40);
}

bool ReadsOtherwise(const std::string &digits, int32_t value) {
    uint64_t number = 0;
    for (char c : digits) {
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Leaving here keeps number small enough for the next multiplication, however many digits
        // follow. "4294967297" ends at its tenth digit, above 2147483647. The digits must have
        // passed IsDecimal or a like test.
        if (number > INT32_MAX) return true;
    }
    return static_cast<int64_t>(number) != value;
}

bool HoldsInlineComment(const std::string &value) {
    // Starts at 1 because it looks one character back: "5 ; x" holds a comment, "5;" does not.
    for (size_t i = 1; i < value.size(); ++i) {
        if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return true;
        }
    }
    return false;
}

bool IsWellFormedHex(const std::string &text) {
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return false;
    size_t end = text.back() == ';' ? text.size() - 1 : text.size();
    // Counts the digits without the semicolon: "0x1F;" has 5 characters, end is 4, which leaves 2
    // digits. "0x;" leaves none and is refused.
    if (end - 2 < 1 || end - 2 > 8) return false;
    for (size_t i = 2; i < end; ++i) {
        if (!IsHexDigit(text[i])) return false;
    }
    return true;
}

bool IsDecimal(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void ScanKeys(const std::string &text, std::vector<KeyLine> &keys, std::vector<KeyLine> &bare) {
    std::string_view rest = text;
    // A UTF-8 byte order mark would otherwise hide a key on the first line.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    int number = 0;
    while (!rest.empty()) {
        ++number;
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close != std::string_view::npos) {
                // The key ends at the first closing bracket; a line without one names no key.
                keys.push_back({std::string(line.substr(0, close + 1)), number});
            }
            continue;
        }
        for (int i = 0; i < kSettingCount; ++i) {
            std::string_view name = SettingKeyText(static_cast<SettingKey>(i));
            name = name.substr(1, name.size() - 2);
            // A blank, tab or equals sign must follow the name, so "PlayKeyMode = 1" does not
            // count as PlayKey.
            if (line.substr(0, name.size()) == name &&
                (line.size() == name.size() || std::strchr(" \t=", line[name.size()]) != nullptr)) {
                bare.push_back({"[" + std::string(name) + "]", number});
            }
        }
    }
}

}  // namespace handset
