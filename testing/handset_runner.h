// Running the handset program in tests and tools: spawning it with
// arguments and standard input, taking its output whole or line by line as
// it comes, and its trace. The files it is given (files.h) and the reading
// of what it wrote (trace.h) come with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/trace.h"

namespace harness {

// The handset program the build made.
std::string HandsetPath();

// The outcome of a finished run.
struct RunResult {
    int exit_code = -1;      // when the program exited
    int signal = 0;          // when a signal ended it
    std::string out;         // standard output
    std::string err;         // standard error
    std::string trace;       // RunHandsetTraced: the trace file
    bool timed_out = false;  // killed after SpawnOptions::timeout_ms
};

// How a child is started.
struct SpawnOptions {
    std::string program = HandsetPath();  // or one that stands in for it
    std::string stdin_text;               // fed to standard input, then closed
    std::vector<std::string> env;         // NAME=VALUE, replacing NAME if set
    std::optional<uid_t> run_as;          // drop to this user and its group
    std::string stdin_path;               // standard input from this file
    std::string stderr_path;              // HandsetProcess: standard error to this file
    bool keep_stdin = false;              // HandsetProcess: standard input open for Write
    int timeout_ms = 0;                   // RunHandset: killed if not ended by then; 0: no end
    bool dies_with_test = false;          // killed when the test's process ends, however
};

// Runs the handset with `args` to its end.
RunResult RunHandset(const std::vector<std::string> &args, const SpawnOptions &options = {});
// The same with --trace=TRACE_FILE first, and the trace read back; a trace
// file left from an earlier run is removed before.
RunResult RunHandsetTraced(const std::string &trace_file, const std::vector<std::string> &args,
                           const SpawnOptions &options = {});

// A running handset whose standard output is read line by line as it
// comes; its standard error goes to the test's own.
class HandsetProcess {
public:
    explicit HandsetProcess(const std::vector<std::string> &args, const SpawnOptions &options = {});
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

}  // namespace harness
