// A file written beside its target and put in its place whole, and the
// temporary files removed however the program ends: each ending is taken
// in a child process of its own.
#include "handset/app/file_part.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"

namespace handset {
namespace {

// A child that makes a part of `target` and a folder with a file in it,
// then ends by `signal_number` (0: by exit(1)); how it ended.
int ChildEndingWhileWriting(const std::string &target, const std::string &folder,
                            int signal_number) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        TemporaryFiles::WatchEndings();
        FilePart part;
        std::string error;
        if (!part.Make(target, error)) _exit(2);
        harness::WriteFile(part.path(), "half a wav");
        mkdir(folder.c_str(), 0700);
        TemporaryFiles::Keep(folder, TemporaryFiles::kFolder);
        TemporaryFiles::Keep(folder + "/Zandelorix.ini", TemporaryFiles::kFile);
        harness::WriteFile(folder + "/Zandelorix.ini", "[PlayKey] PLAY\n");
        if (signal_number == 0) std::exit(1);
        raise(signal_number);
        _exit(3);  // not reached
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(FilePartTest, AnEndingSignalOrAnExitRemovesThePartAndTheTemporaryFolder) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, 0}) {
        harness::TempDir dir("file-part");
        const std::string target = dir / "x.wav";
        harness::WriteFile(target, "mine");
        int status = ChildEndingWhileWriting(target, dir / "zandelorix-config", signal_number);
        const char *ending = signal_number ? strsignal(signal_number) : "exit(1)";
        if (signal_number == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ending;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << ending;
        }
        EXPECT_EQ(harness::FolderEntries(dir.path()), std::vector<std::string>{"x.wav"}) << ending;
        EXPECT_EQ(harness::ReadFile(target), "mine") << ending;
    }
}

TEST(FilePartTest, ASignalThatIsIgnoredStaysIgnored) {
    harness::TempDir dir("file-part");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        TemporaryFiles::WatchEndings();
        bool kept;
        {
            FilePart part;
            std::string error;
            if (!part.Make(dir / "x.wav", error)) _exit(2);
            raise(SIGHUP);
            kept = harness::FolderEntries(dir.path()).size() == 1;
        }
        _exit(kept ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(harness::FolderEntries(dir.path()).empty());  // removed when the part went
}

TEST(FilePartTest, CommitPutsThePartInPlaceWithTheTargetsModeAndWithoutItNothingChanges) {
    harness::TempDir dir("file-part");
    const std::string target = dir / "x.wav";
    harness::WriteFile(target, "mine");
    chmod(target.c_str(), 0640);
    {
        FilePart part;
        std::string error;
        ASSERT_TRUE(part.Make(target, error)) << error;
        EXPECT_EQ(part.path().rfind(dir / ".x.wav.", 0), 0u) << part.path();
        harness::WriteFile(part.path(), "given up");
    }
    EXPECT_EQ(harness::FolderEntries(dir.path()), std::vector<std::string>{"x.wav"});
    EXPECT_EQ(harness::ReadFile(target), "mine");

    // Through a link the file it names is replaced, and the link stays.
    std::filesystem::create_symlink(target, dir / "link.wav");
    FilePart part;
    std::string error;
    ASSERT_TRUE(part.Make(dir / "link.wav", error)) << error;
    harness::WriteFile(part.path(), "whole");
    ASSERT_TRUE(part.Commit(error)) << error;
    EXPECT_EQ(harness::ReadFile(target), "whole");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(harness::FolderEntries(dir.path()), (std::vector<std::string>{"link.wav", "x.wav"}));

    FilePart nowhere;
    EXPECT_FALSE(nowhere.Make(dir / "missing/x.wav", error));
    EXPECT_EQ(error, "cannot write " + dir / "missing/x.wav" + ": No such file or directory");
}

}  // namespace
}  // namespace handset
