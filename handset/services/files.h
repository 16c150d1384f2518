// The files of the PC the module reads: where a folder and a name lead, and
// the handles it holds, each a host descriptor open for reading only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "handset/services/fault_plan.h"
#include "platform/records.h"

namespace handset {

constexpr int kMaxOpenFiles = 64;

// The file `name` in `folder` ("" for none).
std::string FilePath(std::string_view folder, std::string_view name);
// The folder PlaySound takes sounds from: a relative folder is taken in
// the configuration folder (folder 22), an empty one is that folder.
std::string SoundFolder(const std::string &config_dir, const std::string &folder);

// What a file service gives the module, and why it failed ("" when it did
// not): "bad handle", an errno text, "injected fault".
struct FileOutcome {
    int32_t result;
    std::string failure;
};

class FileTable {
public:
    explicit FileTable(const FaultPlan &faults) : faults_(faults) {}
    ~FileTable();  // closes what the module left open
    FileTable(const FileTable &) = delete;
    FileTable &operator=(const FileTable &) = delete;

    // A handle from 1 on for the file at `path`, opened for reading only;
    // only a regular file opens (a folder, a FIFO or a device does not).
    FileOutcome Open(const std::string &path);
    FileOutcome Close(int32_t handle);
    // Up to `count` bytes (at most 2 GiB) into `buffer`; the count read.
    FileOutcome Read(int32_t handle, void *buffer, uint32_t count);
    // The size of the file at `path` into `status`; 0 on success.
    FileOutcome Status(const std::string &path, zandelorix::FileStatusRecord *status);

    size_t OpenCount() const { return files_.size(); }
    // Closes every file, for the next module.
    void CloseAll();

private:
    const FaultPlan &faults_;
    std::map<int32_t, int> files_;  // handle -> host descriptor
    int32_t next_handle_ = 1;
};

}  // namespace handset
