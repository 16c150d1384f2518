// The texts of the configuration check: how Zandelorix.ini writes its keys
// and values beside what the module makes of them, and how the check shows
// what it found there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace handset {

// A text from the file as it stands when it holds only printable bytes,
// cut after `max` bytes; quoted with the others escaped when not, so that
// no escape sequence of a value reaches the terminal.
std::string Shown(const std::string &text, size_t max);

// The path with its . and .. resolved when it exists, as given otherwise.
std::string Resolved(const std::string &path);

std::string Plural(size_t n, const char *one, const char *many);
std::string Seconds(int64_t ms);  // "12.5 s", "30 s"
std::string TwoDigits(int n);     // "07"
// A recording's file name: "07.wav"; "07." with no extension.
std::string RecordingFile(int number, const std::string &extension);
// The same as the check shows it: quoted when the extension holds a byte
// that is not printable.
std::string RecordingName(int number, const std::string &extension);

// Whether the module, whose numbers are 32 bits, reads these decimal
// digits as another number than they are.
bool ReadsOtherwise(const std::string &digits, int32_t value);
// A value that goes on after a blank with ; or #: a comment written after
// the value, which the module takes as part of it.
bool HoldsInlineComment(const std::string &value);
// 0x, one to eight hexadecimal digits, and the optional closing semicolon.
bool IsWellFormedHex(const std::string &text);
bool IsDecimal(const std::string &text);

// A line of the file that names a key, as the lookup would find it.
struct KeyLine {
    std::string key;  // "[PlayKey]"
    int line;         // 1-based
};

// The bracketed key at the start of each line that is no comment; and the
// lines that name one of the module's keys without its brackets.
void ScanKeys(const std::string &text, std::vector<KeyLine> &keys, std::vector<KeyLine> &bare);

}  // namespace handset
