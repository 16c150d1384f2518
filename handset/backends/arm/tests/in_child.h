// Runs a piece of a test in a child process, for the ways the handset ends
// a run: how the child ended and what it wrote to standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace handset::arm {

struct ChildEnd {
    int status = 0;   // as waitpid gives it
    std::string err;  // standard error

    bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool Says(const std::string &text) const { return err.find(text) != std::string::npos; }
};

// `body` runs in a fork of this process; returning from it exits with 0.
inline ChildEnd RunInChild(const std::function<void()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, "no pipe"};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    ChildEnd end;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        end.err.append(buffer, size_t(n));
    close(fds[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

}  // namespace handset::arm
