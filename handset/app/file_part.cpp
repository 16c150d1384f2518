/*
 * Remembers, in a fixed table of slots, which temporary files and folders must go when the process
 * ends, and writes a file by way of a hidden neighbour that is renamed into place. FilePart::Make
 * creates the part and takes a slot for it; Commit renames the part and gives the slot back, while
 * the destructor removes a part that was not committed. Exits, ending signals and crashes clear
 * the table once WatchEndings has run.
 */
#include "handset/app/file_part.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "handset/app/layout.h"
#include "handset/backends/crash_guard.h"

namespace handset {

namespace {

char g_paths[TemporaryFiles::kSlots][PATH_MAX];
TemporaryFiles::Kind g_kinds[TemporaryFiles::kSlots];
volatile sig_atomic_t g_kept[TemporaryFiles::kSlots];

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGABRT, SIGXCPU, SIGVTALRM, SIGPROF,
                                  SIGPOLL, SIGSYS,  SIGTRAP, SIGPWR};

// The signal stays blocked while its own handler runs, so the raised one waits until the return
// and then ends the process, whose parent sees that it died of that signal.
void EndWithoutTemporaryFiles(int signal_number) {
    TemporaryFiles::RemoveAll();
    raise(signal_number);  // the default action (SA_RESETHAND), once this returns
}

void RemoveAllAtExit() { TemporaryFiles::RemoveAll(); }

}  // namespace

void TemporaryFiles::WatchEndings() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    std::atexit(RemoveAllAtExit);
    RunBeforeCrashEnds(RemoveAllAtExit);
    struct sigaction action {};
    action.sa_handler = EndWithoutTemporaryFiles;
    action.sa_flags = SA_RESETHAND;
    for (int s : kEndingSignals) {
        struct sigaction before {};
        sigaction(s, nullptr, &before);
        if (before.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
}

int TemporaryFiles::Keep(const std::string &path, Kind kind) {
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_kept[slot]) continue;
        std::memcpy(g_paths[slot], path.c_str(), path.size() + 1);
        g_kinds[slot] = kind;
        // The handler sees the slot only once its path is whole.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_kept[slot] = 1;
        return slot;
    }
    return -1;
}

int TemporaryFiles::Make(std::string &pattern, Kind kind) {
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int s : kEndingSignals) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &before);
    int slot = -1;
    // mkdtemp gives no descriptor, so 0 stands for a folder made; only a number above 0 is closed,
    // which leaves standard input alone.
    int fd =
        kind == kFolder ? (mkdtemp(pattern.data()) ? 0 : -1) : mkostemp(pattern.data(), O_CLOEXEC);
    if (fd > 0) close(fd);
    if (fd >= 0) {
        slot = Keep(pattern, kind);
        if (slot < 0) {  // every slot taken: not made after all
            kind == kFolder ? rmdir(pattern.c_str()) : unlink(pattern.c_str());
            errno = EMFILE;
        }
    }
    // sigprocmask may change errno, which FilePart::Make puts in its message.
    int made = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = made;
    return slot;
}

void TemporaryFiles::Drop(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    g_kept[slot] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void TemporaryFiles::RemoveAll() {
    for (Kind kind : {kFile, kFolder}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!g_kept[slot] || g_kinds[slot] != kind) continue;
            if (kind == kFile) {
                unlink(g_paths[slot]);
            } else {
                rmdir(g_paths[slot]);
            }
            g_kept[slot] = 0;
        }
    }
}

FilePart::~FilePart() {
    if (path_.empty()) return;
    // Unlinking comes before Drop: a signal between the two only tries the removal again, whereas
    // the other order could leave the part behind.
    unlink(path_.c_str());
    TemporaryFiles::Drop(slot_);
}

bool FilePart::Make(const std::string &target, std::string &error) {
    char resolved[PATH_MAX];
    shown_ = target;
    // Renaming over a symbolic link would replace the link, so the file it names becomes the
    // target. realpath fails for a file that does not exist yet, and the path then stays as given.
    target_ = realpath(target.c_str(), resolved) ? resolved : target;
    std::string pattern =
        FolderOf(target_) + "/." + target_.substr(target_.rfind('/') + 1) + ".XXXXXX";
    slot_ = TemporaryFiles::Make(pattern, TemporaryFiles::kFile);
    if (slot_ < 0) {
        error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    return true;
}

bool FilePart::Commit(std::string &error) {
    struct stat info;
    mode_t mask = umask(0);
    umask(mask);
    // mkostemp makes the part 0600, so the mode is set before the rename. A new target under umask
    // 027 gets 0640.
    mode_t mode = stat(target_.c_str(), &info) == 0 ? info.st_mode & 07777 : 0644 & ~mask;
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    bool done = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    done = done && chmod(path_.c_str(), mode) == 0 && rename(path_.c_str(), target_.c_str()) == 0;
    if (!done) {
        error = "cannot write " + shown_ + ": " + std::strerror(errno);
        return false;
    }
    TemporaryFiles::Drop(slot_);
    path_.clear();
    return true;
}

}  // namespace handset
