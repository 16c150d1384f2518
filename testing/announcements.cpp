/*
 * Works out by plain arithmetic, without calling the module's own composing, which recordings a
 * time of day should play. ExpectedPieces builds the list of numbers, with WordForm choosing the
 * hour and minute words, and ExpectedFiles turns each number into a file name through
 * RecordingName.
 */
#include "testing/announcements.h"

#include <cstdio>
#include <iterator>

#include "speech/recordings.h"

namespace harness {

const std::vector<int> &RecordingNumbers() {
    static const std::vector<int> numbers(std::begin(zandelorix::kRecordingNumbers),
                                          std::end(zandelorix::kRecordingNumbers));
    return numbers;
}

std::string RecordingName(int number, const std::string &extension) {
    char name[32];
    // The buffer holds 31 characters and the terminator; a longer name is cut.
    std::snprintf(name, sizeof name, "%02d.%s", number, extension.c_str());
    return name;
}

namespace {

// The form of a word after `number`: many (+0), one (+1) or few (+2).
int WordForm(int number) {
    // The teens are tested before the last digit, so 12 gives the many-form and 22 the few-form.
    if (number % 100 >= 10 && number % 100 <= 19) return 0;
    int last = number % 10;
    if (last == 1) return 1;
    if (last >= 2 && last <= 4) return 2;
    return 0;
}

}  // namespace

std::vector<int> ExpectedPieces(int hour, int minute) {
    std::vector<int> pieces;
    if (hour <= 20) {
        pieces.push_back(hour);
    } else {
        pieces.push_back(20);
        pieces.push_back(hour - 20);
    }
    pieces.push_back(80 + WordForm(hour));
    // One and two minutes have recordings of their own, also after a tens piece: 42 gives 40, 32,
    // 92.
    auto minute_unit = [](int unit) { return unit == 1 ? 31 : unit == 2 ? 32 : unit; };
    if (minute <= 20) {
        pieces.push_back(minute >= 10 ? minute : minute_unit(minute));
    } else if (minute % 10 == 0) {
        pieces.push_back(minute);
    } else {
        pieces.push_back(minute / 10 * 10);
        pieces.push_back(minute_unit(minute % 10));
    }
    pieces.push_back(90 + WordForm(minute));
    return pieces;
}

std::vector<std::string> ExpectedFiles(int hour, int minute, const std::string &extension) {
    std::vector<std::string> files;
    for (int number : ExpectedPieces(hour, minute)) {
        files.push_back(RecordingName(number, extension));
    }
    return files;
}

}  // namespace harness
