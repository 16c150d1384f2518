// The files a test gives the handset program: a folder of its own, a
// configuration, sound files and whole voice packs; and reading back what
// the program wrote.
#pragma once

#include <string>
#include <vector>

namespace harness {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string &name = "zx-test");  // /tmp/NAME-XXXXXX
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &bytes);
void MakeDir(const std::string &path);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// The names in a folder, sorted: what a program left there.
std::vector<std::string> FolderEntries(const std::string &dir);

// A mono 16-bit PCM wav file of `ms` milliseconds at `rate` Hz, a quiet
// tone of `hz`.
std::string WavBytes(int ms, int rate = 8000, double hz = 440);
// The 32 recordings of a voice pack, each `ms` long at `rate` Hz, named
// NN.<extension>: each a tone of its own pitch, since the handset's check
// names recordings that are one and the same.
void MakeSoundFolder(const std::string &dir, const std::string &extension = "wav", int ms = 200,
                     int rate = 8000);
// A configuration folder of the usual kind: Zandelorix.ini with every key
// (STAR speaks, DIEZ held unloads, an announcement every 15 minutes, the
// recordings in sounds/) and the folder sounds/ of MakeSoundFolder.
void MakeUsualConfigFolder(const std::string &dir);

}  // namespace harness
