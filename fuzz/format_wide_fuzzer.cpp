// The handset's FormatWide as the module calls it, "%02d.%ls" with any
// number and any extension, and with any format: the text is always
// terminated within the capacity, nothing is written past it, and with
// the module's format the text is the number, a point and the extension,
// cut to fit.
#include <cstdio>
#include <cstring>
#include <string>

#include "handset/services/text_services.h"
#include "fuzz/fuzz_support.h"

namespace {

// Arguments taken in turn from the fuzz input; an exhausted input gives 0
// and empty texts, as reading zeros would.
class InputArguments : public handset::FormatArguments {
public:
    InputArguments(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int32_t NextInteger() override {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
    std::string NextText() override {
        std::string text;
        for (size_t n = Byte() % 16; n > 0; --n) text += static_cast<char>(Byte() | 1);
        return text;
    }
    std::u16string NextWide() override {
        std::u16string wide;
        for (size_t n = Byte() % 16; n > 0; --n) {
            char16_t unit = static_cast<char16_t>(Byte() << 8 | Byte());
            wide += unit == 0 ? u'?' : unit;
        }
        return wide;
    }

private:
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Fixed arguments: the module's number and extension.
class PieceArguments : public handset::FormatArguments {
public:
    PieceArguments(int32_t number, std::u16string extension)
        : number_(number), extension_(std::move(extension)) {}
    int32_t NextInteger() override { return number_; }
    std::string NextText() override { return {}; }
    std::u16string NextWide() override { return extension_; }

private:
    int32_t number_;
    std::u16string extension_;
};

// Formats into a heap block of exactly `capacity` units, so any write past
// it is caught, and checks the result is terminated inside it.
std::u16string FormatChecked(int32_t capacity, std::u16string_view format,
                             handset::FormatArguments &args) {
    size_t units = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    char16_t *target = new char16_t[units == 0 ? 1 : units];
    const char16_t kUntouched = 0xBEEF;
    for (size_t i = 0; i < (units == 0 ? 1 : units); ++i) target[i] = kUntouched;
    int32_t written = handset::FormatWideInto(target, capacity, format, args);
    std::u16string text;
    if (capacity < 1) {
        FUZZ_CHECK(written == 0 && target[0] == kUntouched, "capacity %d: wrote %d units", capacity,
                   written);
    } else {
        FUZZ_CHECK(written >= 0 && written < capacity, "capacity %d: returned %d units", capacity,
                   written);
        FUZZ_CHECK(target[written] == 0, "capacity %d: no terminator at %d", capacity, written);
        for (int32_t i = 0; i < written; ++i) {
            FUZZ_CHECK(target[i] != 0, "capacity %d: terminator inside at %d", capacity, i);
        }
        text.assign(target, static_cast<size_t>(written));
    }
    delete[] target;
    return text;
}

void CheckModuleFormat(const uint8_t *data, size_t size) {
    if (size < 5) return;
    int32_t number = static_cast<int32_t>(uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 |
                                          uint32_t{data[2]} << 8 | data[3]);
    // Mostly the module's own range, 0 to 99, and sometimes anything.
    if (data[4] & 0x80) number = static_cast<int32_t>(static_cast<uint32_t>(number) % 100u);
    int32_t capacity = (data[4] & 0x7F) % 24 - 2;  // -2 .. 21, 7 in the module
    std::u16string extension;
    for (size_t i = 5; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        extension += unit;
    }
    PieceArguments args(number, extension);
    std::u16string got = FormatChecked(capacity, u"%02d.%ls", args);

    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d.", number);
    std::u16string want = handset::WideFromBytes(digits) + extension;
    if (capacity < 1) {
        want.clear();
    } else if (want.size() > static_cast<size_t>(capacity) - 1) {
        want.resize(static_cast<size_t>(capacity) - 1);
    }
    FUZZ_CHECK(got == want, "%%02d.%%ls of %d, capacity %d: got \"%s\", want \"%s\"", number,
               capacity, handset::BytesFromWide(got).c_str(), handset::BytesFromWide(want).c_str());
}

// Any format: the first bytes give the capacity, then format units until a
// zero unit, then the arguments.
void CheckAnyFormat(const uint8_t *data, size_t size) {
    if (size < 1) return;
    int32_t capacity = data[0] % 40 - 1;
    std::u16string format;
    size_t i = 1;
    for (; i < size; ++i) {
        if (data[i] == 0) {
            ++i;
            break;
        }
        format += static_cast<char16_t>(data[i]);
    }
    InputArguments args(data + i, size - i);
    FormatChecked(capacity, format, args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckModuleFormat(data, size);
    CheckAnyFormat(data, size);
    return 0;
}
