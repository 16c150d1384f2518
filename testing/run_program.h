// Running another program to its end with its output in files: what the
// end-to-end tests and handset-differential do with the handset.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char **environ;

namespace handset {

// Runs argv[0] with standard input from `input` and standard output and
// error written to the files `out` and `err`, and waits for it. The exit
// code; 128 plus the signal that ended it; -1 when it could not start.
inline int RunProgram(std::vector<std::string> argv, const std::string &input,
                      const std::string &out, const std::string &err) {
    std::vector<char *> c_argv;
    for (std::string &a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int exit_code = -1;
    pid_t pid;
    if (posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return exit_code;
}

}  // namespace handset
