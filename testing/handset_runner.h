// Running the real handset program in tests: spawning it with arguments,
// reading its output as it comes, and the files it is given (a folder 22
// with Zandelorix.ini, sound folders, scripts).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reliability {

// Paths of the programs under test, as the build put them.
std::string HandsetPath();

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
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

// A mono 16-bit PCM wav file of `ms` milliseconds at `rate` Hz, a quiet tone.
std::string WavBytes(int ms, int rate = 8000);
// The 32 recordings of a voice pack, each `ms` long, named NN.<extension>.
void MakeSoundFolder(const std::string &dir, const std::string &extension = "wav",
                     int ms = 200);
// The numbers of the 32 recordings.
const std::vector<int> &RecordingNumbers();

// The outcome of a finished run.
struct RunResult {
    int exit_code = -1;   // when the program exited
    int signal = 0;       // when a signal ended it
    std::string out;      // standard output
    std::string err;      // standard error
};

// How a child is started.
struct SpawnOptions {
    std::string stdin_text;             // fed to standard input, then closed
    std::vector<std::string> env;       // NAME=VALUE, replacing NAME if set
    std::optional<uid_t> run_as;        // drop to this user and its group
    std::string program;                // another program than the handset
    std::string stdin_path;             // standard input from this file
    std::string stderr_path;            // HandsetProcess: standard error to this file
    bool keep_stdin = false;            // HandsetProcess: standard input open for Write
};

// Runs the handset with `args` to its end.
RunResult RunHandset(const std::vector<std::string> &args,
                     const SpawnOptions &options = {});

// A running handset whose standard output is read line by line as it
// comes; its standard error goes to the test's own.
class HandsetProcess {
public:
    explicit HandsetProcess(const std::vector<std::string> &args,
                            const SpawnOptions &options = {});
    ~HandsetProcess();
    HandsetProcess(const HandsetProcess &) = delete;
    HandsetProcess &operator=(const HandsetProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Writes to its standard input (with keep_stdin).
    void Write(const std::string &text);
    // The next line without its newline; false at the end of the output.
    bool ReadLine(std::string &line);
    // Waits for the end; the result holds no output (it was read).
    RunResult Wait();

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
    size_t start_ = 0;
    bool eof_ = false;
};

// Resident memory of a running process in KiB, from /proc/PID/status.
int64_t ResidentKiB(pid_t pid);

// --- The trace ---------------------------------------------------------

// One trace line: "HH:MM:SS.mmm text".
struct TraceLine {
    int64_t time_of_day_ms = 0;
    std::string text;
};
std::optional<TraceLine> ParseTraceLine(const std::string &line);
// The lines of a whole trace that parse, in order.
std::vector<TraceLine> ParseTrace(const std::string &trace);
// "HH:MM:SS.mmm" of a time of day.
std::string ClockText(int64_t time_of_day_ms);

// The trace lines whose text starts with `prefix`.
std::vector<TraceLine> LinesStartingWith(const std::vector<TraceLine> &trace,
                                         const std::string &prefix);
// The trace lines whose text holds `part`.
std::vector<TraceLine> LinesHolding(const std::vector<TraceLine> &trace,
                                    const std::string &part);

// The pieces of an announcement of hh:mm, as file numbers, by the grammar
// of the recordings: hour number, hour word, minute number, minute word.
std::vector<int> ExpectedPieces(int hour, int minute);
// The same as file names with an extension: "10.wav".
std::vector<std::string> ExpectedFiles(int hour, int minute,
                                       const std::string &extension = "wav");

}  // namespace reliability
