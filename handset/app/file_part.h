// Files a command makes for a while, and a file written whole or not at all.
//
// TemporaryFiles keeps the paths of what is to go (a file part while it is
// written, a folder with a copy of the configuration) and removes them on
// every way out: when their owner is done, at exit (a fault of the module
// ends the program so), on each signal that ends the program and on a
// crash. Its handler only unlinks paths that were complete when kept.
//
// FilePart is the file being written beside its target, DIR/.NAME.XXXXXX,
// put in the target's place by Commit once all of it is on the disk, and
// removed otherwise: the target is never seen half written.
#pragma once

#include <string>

namespace handset {

class TemporaryFiles {
public:
    static constexpr int kSlots = 4;
    enum Kind { kFile, kFolder };

    // Removes what is kept at exit and on every signal that ends the
    // program (one that is ignored, as under nohup, stays so).
    static void WatchEndings();
    // A slot holding `path`, or -1 when none is free.
    static int Keep(const std::string &path, Kind kind);
    // Makes a file (mkostemp) or a folder (mkdtemp) from `pattern`, which
    // ends in XXXXXX and becomes its name, and keeps it, with the ending
    // signals held back in between: none comes after the making and before
    // the keeping. The slot, or -1 with errno set when it cannot be made.
    static int Make(std::string &pattern, Kind kind);
    // The path of `slot` is no longer to be removed.
    static void Drop(int slot);
    // Removes what every slot holds; async-signal-safe. Files go before
    // folders, which must be empty by then.
    static void RemoveAll();
};

class FilePart {
public:
    FilePart() = default;
    FilePart(const FilePart &) = delete;
    FilePart &operator=(const FilePart &) = delete;
    ~FilePart();

    // Makes the part beside `target` (beside the file a link names); false
    // with the reason in `error` when the folder takes no file.
    bool Make(const std::string &target, std::string &error);
    const std::string &path() const { return path_; }
    // Synced to the disk, given the mode the target has (0644 less the
    // umask for a new one) and renamed over it.
    bool Commit(std::string &error);

private:
    std::string shown_;   // the target as given
    std::string target_;  // where it lies
    std::string path_;
    int slot_ = -1;
};

}  // namespace handset
