// What an announcement says, as the tests of the module, of the handset and
// of its reliability expect it: the 32 recordings of a voice pack and the
// pieces of each time of day, by the grammar of the recordings (hour
// number, hour word, minute number, minute word).
#pragma once

#include <string>
#include <vector>

namespace harness {

// The numbers of the 32 recordings (speech/recordings.h).
const std::vector<int> &RecordingNumbers();
// "07.wav"; "07." with no extension.
std::string RecordingName(int number, const std::string &extension);

// The pieces of an announcement of hh:mm, as file numbers.
std::vector<int> ExpectedPieces(int hour, int minute);
// The same as file names with an extension: "10.wav".
std::vector<std::string> ExpectedFiles(int hour, int minute, const std::string &extension = "wav");

// Times whose pieces show each rule of the grammar, written out by hand:
// both sides of 20 and of each tens step, every word form of the hour and
// of the minute, and the two-piece numbers of both.
struct AnnouncementCase {
    int hour, minute;
    std::vector<int> pieces;
};
inline const AnnouncementCase kAnnouncementCases[] = {
    {0, 0, {0, 80, 0, 90}},
    {1, 1, {1, 81, 31, 91}},
    {2, 2, {2, 82, 32, 92}},
    {3, 32, {3, 82, 30, 32, 92}},
    {4, 44, {4, 82, 40, 4, 92}},
    {5, 5, {5, 80, 5, 90}},
    {5, 42, {5, 80, 40, 32, 92}},
    {10, 40, {10, 80, 40, 90}},
    {10, 54, {10, 80, 50, 4, 92}},
    {11, 11, {11, 80, 11, 90}},
    {12, 12, {12, 80, 12, 90}},
    {13, 5, {13, 80, 5, 90}},
    {13, 13, {13, 80, 13, 90}},
    {14, 12, {14, 80, 12, 90}},
    {14, 59, {14, 80, 50, 9, 90}},
    {19, 14, {19, 80, 14, 90}},
    {0, 50, {0, 80, 50, 90}},
    {20, 20, {20, 80, 20, 90}},
    {20, 21, {20, 80, 20, 31, 91}},
    {21, 1, {20, 1, 81, 31, 91}},
    {21, 21, {20, 1, 81, 20, 31, 91}},
    {22, 10, {20, 2, 82, 10, 90}},
    {22, 30, {20, 2, 82, 30, 90}},
    {23, 22, {20, 3, 82, 20, 32, 92}},
    {23, 45, {20, 3, 82, 40, 5, 90}},
};

}  // namespace harness
