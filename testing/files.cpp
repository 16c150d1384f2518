/*
 * Builds the folders and files a test hands to the program it runs, and reads back what is there
 * afterwards. MakeUsualConfigFolder calls MakeSoundFolder, which makes the folder and writes one
 * WavBytes tone per recording number through WriteFile. WriteFile throws when its stream has
 * failed, while ReadFile gives an empty string for a file it cannot open.
 */
#include "testing/files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testing/announcements.h"

namespace harness {

// mkdtemp replaces the six X in place, hence the writable string; path_ is taken only afterwards.
TempDir::TempDir(const std::string &name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Searchable by everyone, so a child dropped to another user gets in.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeDir(const std::string &path) {
    std::filesystem::create_directories(path);
    chmod(path.c_str(), 0755);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderEntries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    // directory_iterator gives names in no fixed order; sorting lets a test compare the list
    // directly.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void PutLE(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// The header takes 44 bytes and the RIFF size leaves out the first 8, hence 36 + data_bytes: 200
// ms at 8000 Hz give 1600 frames, 3200 data bytes and a size field of 3236.
std::string WavBytes(int ms, int rate, double hz) {
    uint32_t frames = static_cast<uint32_t>(static_cast<int64_t>(rate) * ms / 1000);
    uint32_t data_bytes = frames * 2;
    std::string wav = "RIFF";
    PutLE(wav, 36 + data_bytes, 4);
    wav += "WAVEfmt ";
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2);  // PCM
    PutLE(wav, 1, 2);  // mono
    PutLE(wav, static_cast<uint32_t>(rate), 4);
    PutLE(wav, static_cast<uint32_t>(rate) * 2, 4);
    PutLE(wav, 2, 2);
    PutLE(wav, 16, 2);
    wav += "data";
    PutLE(wav, data_bytes, 4);
    wav.reserve(wav.size() + data_bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        double s = 2000.0 * std::sin(2.0 * M_PI * hz * i / rate);
        PutLE(wav, static_cast<uint32_t>(static_cast<int16_t>(s)) & 0xFFFF, 2);
    }
    return wav;
}

void MakeUsualConfigFolder(const std::string &dir) {
    // Comes first because it creates dir along with dir/sounds, and WriteFile makes no folders.
    MakeSoundFolder(dir + "/sounds");
    WriteFile(dir + "/Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n"
              "[ExitKeyMode] LONG_PRESS\n[SoundPath] sounds\n[SoundsExtention] wav\n"
              "[AutoPlayTime] 15\n[DelayTime] 120\n");
}

void MakeSoundFolder(const std::string &dir, const std::string &extension, int ms, int rate) {
    MakeDir(dir);
    double hz = 200;  // 6 % higher for each recording: all below 1.3 kHz, voice
    for (int number : RecordingNumbers()) {
        WriteFile(dir + "/" + RecordingName(number, extension), WavBytes(ms, rate, hz));
        hz *= 1.06;
    }
}

}  // namespace harness
