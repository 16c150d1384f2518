#include "handset/services/handset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/services/config_lookup.h"
#include "platform/services.h"

namespace handset {

using zandelorix::Application;
using zandelorix::Book;
using zandelorix::BookList;
using zandelorix::DateTime;
using zandelorix::FileStatusRecord;

// One application as the module reads it, with the book behind it.
struct Handset::AppRecord {
    std::string name;
    std::u16string wide_name;
    zandelorix::BookItems items{};
    zandelorix::BookContent content{};
    Book book{};
    const Book *book_refs[1] = {nullptr};
    BookList list{};
    Application app{};
};

namespace {

std::string Number(int64_t value) { return std::to_string(value); }

// Faults the reliability tests inject into the services, named in the
// environment variable ZANDELORIX_INJECT_FAULT, separated by commas:
// file-status-fails, mem-alloc-fails, file-read-short (half the bytes).
bool FaultInjected(const char *fault) {
    static const std::string faults = [] {
        const char *named = std::getenv("ZANDELORIX_INJECT_FAULT");
        return "," + std::string(named ? named : "") + ",";
    }();
    return faults.find("," + std::string(fault) + ",") != std::string::npos;
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(value));
    return text;
}

// Records each argument a format takes, for the trace line.
class RecordedArguments : public FormatArguments {
public:
    explicit RecordedArguments(FormatArguments &source) : source_(source) {}
    int32_t NextInteger() override {
        int32_t value = source_.NextInteger();
        shown_ += ", " + Number(value);
        return value;
    }
    std::string NextText() override {
        std::string text = source_.NextText();
        shown_ += ", " + Quote(text);
        return text;
    }
    std::u16string NextWide() override {
        std::u16string wide = source_.NextWide();
        shown_ += ", " + Quote(wide);
        return wide;
    }
    const std::string &Shown() const { return shown_; }

private:
    FormatArguments &source_;
    std::string shown_;
};

}  // namespace

std::string Leftovers::Describe() const {
    if (Nothing()) return "nothing left behind";
    std::vector<std::string> parts;
    if (blocks != 0) {
        parts.push_back(Number(static_cast<int64_t>(blocks)) +
                        (blocks == 1 ? " block" : " blocks") + " not freed (" +
                        Number(static_cast<int64_t>(bytes)) + " bytes)");
    }
    if (open_files != 0) {
        parts.push_back(Number(static_cast<int64_t>(open_files)) +
                        (open_files == 1 ? " file" : " files") + " open");
    }
    for (uint16_t id : timers) parts.push_back("timer " + Number(id) + " running");
    if (hooks != 0) parts.push_back("key hook registered");
    if (bad_frees != 0) {
        parts.push_back(Number(static_cast<int64_t>(bad_frees)) +
                        (bad_frees == 1 ? " bad free" : " bad frees"));
    }
    std::string text = "left behind: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

Handset::Handset(HandsetClock &clock, Trace &trace, SoundQueue &sounds,
                 HandsetSettings settings, Warn warn)
    : clock_(clock),
      trace_(trace),
      sounds_(sounds),
      settings_(std::move(settings)),
      warn_(std::move(warn)),
      config_folder_(WideFromBytes(settings_.config_dir)),
      silent_(settings_.silent),
      camera_(settings_.camera) {
    BuildApps();
}

Handset::~Handset() {
    for (auto &[address, block] : blocks_) std::free(reinterpret_cast<void *>(address));
    for (auto &[handle, fd] : files_) close(fd);
}

void Handset::TraceService(uint32_t number, const std::string &call,
                           const std::string &result) {
    trace_.Service(Now(), number, call, result);
}

void Handset::Warning(const std::string &text) {
    if (warn_) {
        warn_(text);
    } else {
        trace_.Line(Now(), "warning: " + text);
    }
}

std::string Handset::RoutineName(ModuleAddress routine) const {
    if (routine == 0) return "null";
    return module_ ? module_->RoutineName(routine) : Hex(routine);
}

std::string Handset::DescribeBlock(const void *pointer) const {
    auto it = blocks_.find(reinterpret_cast<uintptr_t>(pointer));
    if (it != blocks_.end()) return "#" + Number(static_cast<int64_t>(it->second.number));
    return pointer ? Hex(reinterpret_cast<uintptr_t>(pointer)) : "null";
}

// --- Memory ---------------------------------------------------------------

void *Handset::MemAlloc(uint32_t size) {
    void *block = nullptr;
    if (size <= kMaxBlockBytes && !FaultInjected("mem-alloc-fails")) {
        block = std::malloc(size == 0 ? 1 : size);
    }
    if (block == nullptr) {
        TraceService(zandelorix::kMemAlloc, "MemAlloc(" + Number(size) + ")", "null");
        return nullptr;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    freed_.erase(address);
    blocks_[address] = Block{next_block_++, size};
    TraceService(zandelorix::kMemAlloc, "MemAlloc(" + Number(size) + ")",
                 DescribeBlock(block));
    return block;
}

// Besides the blocks of MemAlloc and ConfigLookup, this is the release
// routine: applied to an address in the module's image it marks the module
// released, and the event loop unloads it once the current call returns.
void Handset::MemFree(void *block) {
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    auto live = blocks_.find(address);
    if (live != blocks_.end()) {
        TraceService(zandelorix::kMemFree, "MemFree(" + DescribeBlock(block) + ")");
        freed_[address] = live->second.number;
        blocks_.erase(live);
        std::free(block);
        return;
    }
    if (block != nullptr && module_ != nullptr && module_->IsInImage(address)) {
        TraceService(zandelorix::kMemFree, "MemFree(module image)", "released");
        released_ = true;
        return;
    }
    if (block == nullptr) {
        TraceService(zandelorix::kMemFree, "MemFree(null)", "ignored");
        return;
    }
    ++bad_frees_;
    auto old = freed_.find(address);
    if (old != freed_.end()) {
        std::string name = "#" + Number(static_cast<int64_t>(old->second));
        TraceService(zandelorix::kMemFree, "MemFree(" + name + ")", "double free");
        Warning("MemFree: block " + name + " freed twice");
    } else {
        TraceService(zandelorix::kMemFree, "MemFree(" + Hex(address) + ")", "bad free");
        Warning("MemFree: " + Hex(address) + " is no block of MemAlloc");
    }
}

// --- Folders and files ----------------------------------------------------

const char16_t *Handset::FolderPath(int32_t folder) {
    static const char16_t kNoFolder[] = u"";
    if (folder == kConfigFolder) {
        TraceService(zandelorix::kFolderPath, "FolderPath(" + Number(folder) + ")",
                     Quote(config_folder_));
        return config_folder_.c_str();
    }
    TraceService(zandelorix::kFolderPath, "FolderPath(" + Number(folder) + ")",
                 "\"\" (no such folder)");
    return kNoFolder;
}

std::string Handset::HostPath(const char16_t *folder, const char16_t *name) const {
    std::string dir = BytesFromWide(ReadWide(folder));
    std::string file = BytesFromWide(ReadWide(name));
    if (dir.empty()) return file;
    return dir + "/" + file;
}

// Opens for reading only, whatever the flags ask.
int32_t Handset::FileOpen(const char16_t *folder, const char16_t *name,
                          int32_t flags, int32_t mode, int32_t reserved) {
    std::string call = "FileOpen(" + Quote(ReadWide(folder)) + ", " +
                       Quote(ReadWide(name)) + ", " + Number(flags) + ", " +
                       Hex(static_cast<uint32_t>(mode)) + ", " + Number(reserved) + ")";
    int fd = -1;
    if (files_.size() < kMaxOpenFiles) {
        fd = open(HostPath(folder, name).c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        TraceService(zandelorix::kFileOpen, call, "-1 (" + std::string(std::strerror(errno)) + ")");
        return -1;
    }
    int32_t handle = next_handle_++;
    files_[handle] = fd;
    TraceService(zandelorix::kFileOpen, call, Number(handle));
    return handle;
}

int32_t Handset::FileClose(int32_t handle) {
    std::string call = "FileClose(" + Number(handle) + ")";
    auto it = files_.find(handle);
    if (it == files_.end()) {
        TraceService(zandelorix::kFileClose, call, "-1 (bad handle)");
        return -1;
    }
    close(it->second);
    files_.erase(it);
    TraceService(zandelorix::kFileClose, call, "0");
    return 0;
}

int32_t Handset::FileRead(int32_t handle, void *buffer, uint32_t count) {
    std::string call = "FileRead(" + Number(handle) + ", " + DescribeBlock(buffer) +
                       ", " + Number(count) + ")";
    auto it = files_.find(handle);
    if (it == files_.end() || (buffer == nullptr && count != 0)) {
        TraceService(zandelorix::kFileRead, call, "-1 (bad handle)");
        return -1;
    }
    // The result is a signed count, so one read gives at most 2 GiB.
    if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
    if (FaultInjected("file-read-short")) count /= 2;
    uint32_t got = 0;
    while (got < count) {
        ssize_t n = read(it->second, static_cast<char *>(buffer) + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            TraceService(zandelorix::kFileRead, call, "-1 (" + std::string(std::strerror(errno)) + ")");
            return -1;
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    TraceService(zandelorix::kFileRead, call, Number(got));
    return static_cast<int32_t>(got);
}

int32_t Handset::FileStatus(const char16_t *folder, const char16_t *name,
                            FileStatusRecord *status) {
    std::string call = "FileStatus(" + Quote(ReadWide(folder)) + ", " +
                       Quote(ReadWide(name)) + ")";
    if (FaultInjected("file-status-fails")) {
        TraceService(zandelorix::kFileStatus, call, "-1 (injected fault)");
        return -1;
    }
    struct stat info;
    if (stat(HostPath(folder, name).c_str(), &info) != 0) {
        TraceService(zandelorix::kFileStatus, call, "-1 (" + std::string(std::strerror(errno)) + ")");
        return -1;
    }
    if (status == nullptr || info.st_size > 0xFFFFFFFELL) {
        TraceService(zandelorix::kFileStatus, call, "-1 (too large)");
        return -1;
    }
    *status = FileStatusRecord{};
    status->platform_word0 = static_cast<uint32_t>(info.st_mode);
    status->platform_word1 = static_cast<uint32_t>(info.st_mtime);
    status->size = static_cast<uint32_t>(info.st_size);
    TraceService(zandelorix::kFileStatus, call,
                 "0 (size " + Number(static_cast<int64_t>(status->size)) + ")");
    return 0;
}

// --- Timers, key hook, deferred call --------------------------------------

static std::string UserValue(ModuleAddress user) {
    return user == 0 ? "0" : Hex(user);
}

int32_t Handset::TimerStart(int32_t period, ModuleAddress routine, ModuleAddress user) {
    uint16_t id = timers_.Start(Now(), period, routine, user);
    TraceService(zandelorix::kTimerStart,
                 "TimerStart(" + Number(period) + ", " + RoutineName(routine) +
                     ", " + UserValue(user) + ")",
                 Number(id));
    return id;
}

int32_t Handset::TimerRestart(uint16_t timer, int32_t period,
                              ModuleAddress routine, ModuleAddress user) {
    bool known = timers_.Restart(timer, Now(), period, routine, user);
    // Every tick comes here: the text is made only when it is traced.
    if (trace_.On()) {
        TraceService(zandelorix::kTimerRestart,
                     "TimerRestart(timer " + Number(timer) + ", " + Number(period) +
                         ", " + RoutineName(routine) + ", " + UserValue(user) + ")",
                     known ? "0" : "-1 (no such timer)");
    }
    return known ? 0 : -1;
}

void Handset::TimerStop(uint16_t timer) {
    bool known = timers_.Stop(timer);
    TraceService(zandelorix::kTimerStop, "TimerStop(timer " + Number(timer) + ")",
                 known ? "" : "no such timer");
}

void Handset::SetKeyHook(ModuleAddress hook, int32_t add) {
    std::string call = "SetKeyHook(" + RoutineName(hook) + ", " + Number(add) + ")";
    auto it = std::find(hooks_.begin(), hooks_.end(), hook);
    std::string outcome;
    if (add != 0) {
        if (hook == 0) {
            outcome = "ignored: no routine";
        } else if (it == hooks_.end()) {
            hooks_.push_back(hook);
        } else {
            outcome = "already registered";
        }
    } else if (it != hooks_.end()) {
        hooks_.erase(it);
    } else {
        outcome = "not registered";
    }
    TraceService(zandelorix::kSetKeyHook, call, outcome);
}

bool Handset::HookRegistered(ModuleAddress hook) const {
    return std::find(hooks_.begin(), hooks_.end(), hook) != hooks_.end();
}

void Handset::RunDeferred(ModuleAddress routine) {
    TraceService(zandelorix::kRunDeferred, "RunDeferred(" + RoutineName(routine) + ")");
    if (routine != 0) deferred_.push_back(routine);
}

std::vector<ModuleAddress> Handset::TakeDeferred() {
    std::vector<ModuleAddress> routines;
    routines.swap(deferred_);
    return routines;
}

void Handset::ExitRequest(uint32_t number, int32_t value) {
    std::string name = number == zandelorix::kExitRequest143 ? "ExitRequest143"
                                                             : "ExitRequest178";
    TraceService(number, name + "(" +
                             (value == 0 ? "0" : Hex(static_cast<uint32_t>(value))) + ")");
}

// --- Texts ----------------------------------------------------------------

int32_t Handset::FormatWide(char16_t *target, int32_t capacity,
                            const char16_t *format, FormatArguments &args) {
    std::u16string format_text = ReadWide(format);
    RecordedArguments recorded(args);
    int32_t written = FormatWideInto(target, capacity, format_text, recorded);
    std::string result = capacity > 0 && target != nullptr
                             ? Quote(std::u16string_view(target, static_cast<size_t>(written)))
                             : "\"\"";
    TraceService(zandelorix::kFormatWide,
                 "FormatWide(" + Number(capacity) + ", " + Quote(format_text) +
                     recorded.Shown() + ")",
                 result);
    return written;
}

char16_t *Handset::WideFromText(char16_t *target, const char *text) {
    std::string bytes = ReadText(text);
    TraceService(zandelorix::kWideFromText, "WideFromText(" + Quote(bytes) + ")");
    if (target != nullptr) WideFromTextInto(target, bytes);
    return target;
}

int32_t Handset::TextCompare(const char *a, const char *b) {
    std::string x = ReadText(a), y = ReadText(b);
    int32_t result = CompareTexts(x, y);
    if (trace_.On()) {
        TraceService(zandelorix::kTextCompare,
                     "TextCompare(" + Quote(x) + ", " + Quote(y) + ")", Number(result));
    }
    return result;
}

void Handset::TextFromWide(const char16_t *wide, char *buffer, int32_t bound) {
    std::u16string text = ReadWide(wide);
    TextFromWideInto(text, buffer, bound);
    if (!trace_.On()) return;  // the camera check comes here every second
    TraceService(zandelorix::kTextFromWide,
                 "TextFromWide(" + Quote(text) + ", " + Number(bound) + ")",
                 buffer != nullptr && bound > 0 ? Quote(ReadText(buffer)) : "\"\"");
}

char *Handset::ConfigLookup(const char *text, const char *key, int32_t selector) {
    std::string key_text = ReadText(key);
    std::string call = "ConfigLookup(" + DescribeBlock(text) + ", " + Quote(key_text) +
                       ", " + Number(selector) + ")";
    std::optional<std::string> value =
        text == nullptr ? std::nullopt
                        : handset::ConfigLookup(std::string_view(text, std::strlen(text)), key_text);
    if (!value) {
        TraceService(zandelorix::kConfigLookup, call, "null");
        return nullptr;
    }
    void *block = std::malloc(value->size() + 1);
    if (block == nullptr) {
        TraceService(zandelorix::kConfigLookup, call, "null (out of memory)");
        return nullptr;
    }
    std::memcpy(block, value->c_str(), value->size() + 1);
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    freed_.erase(address);
    blocks_[address] = Block{next_block_++, static_cast<uint32_t>(value->size() + 1)};
    TraceService(zandelorix::kConfigLookup, call, DescribeBlock(block) + " " + Quote(*value));
    return static_cast<char *>(block);
}

// --- Clock ----------------------------------------------------------------

void Handset::ReadDateTime(int32_t reserved, DateTime *dt) {
    CalendarTime t = clock_.CalendarAt(Now());
    if (trace_.On()) {  // every tick comes here
        char shown[32];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                      t.month, t.day, t.hour, t.minute, t.second);
        TraceService(zandelorix::kReadDateTime, "ReadDateTime(" + Number(reserved) + ")",
                     shown);
    }
    if (dt == nullptr) return;
    *dt = DateTime{};
    dt->year = static_cast<uint16_t>(t.year);
    dt->month = static_cast<uint8_t>(t.month);
    dt->day = static_cast<uint8_t>(t.day);
    dt->hour = static_cast<uint8_t>(t.hour);
    dt->minute = static_cast<uint8_t>(t.minute);
    dt->second = static_cast<uint8_t>(t.second);
}

// --- Sound ----------------------------------------------------------------

std::string Handset::SoundFilePath(const std::string &folder,
                                   const std::string &name) const {
    std::string dir = folder;
    if (dir.empty() || dir.front() != '/') {
        dir = dir.empty() ? settings_.config_dir : settings_.config_dir + "/" + dir;
    }
    return dir + "/" + name;
}

void Handset::PlaySound(const char16_t *folder, const char16_t *name) {
    std::u16string wide_folder = ReadWide(folder), wide_name = ReadWide(name);
    TraceService(zandelorix::kPlaySound,
                 "PlaySound(" + Quote(wide_folder) + ", " + Quote(wide_name) + ")");
    std::string file = BytesFromWide(wide_name);
    announcement_.push_back(file);
    sounds_.EnqueueFile(SoundFilePath(BytesFromWide(wide_folder), file), Now());
}

void Handset::Pause(int32_t duration) {
    TraceService(zandelorix::kPause, "Pause(" + Number(duration) + ")");
    sounds_.EnqueueSilence(duration, Now());
}

std::vector<std::string> Handset::TakeAnnouncement() {
    std::vector<std::string> pieces;
    pieces.swap(announcement_);
    return pieces;
}

// --- Silent mode and applications -----------------------------------------

int32_t Handset::SilentModeQuery(int32_t reserved0, int32_t reserved1, uint8_t *silent) {
    if (trace_.On()) {
        TraceService(zandelorix::kSilentModeQuery,
                     "SilentModeQuery(" + Number(reserved0) + ", " + Number(reserved1) + ")",
                     std::string("0 (silent ") + (silent_ ? "1" : "0") + ")");
    }
    if (silent != nullptr) *silent = silent_ ? 1 : 0;
    return 0;
}

void Handset::SetCamera(bool open) {
    camera_ = open;
    BuildApps();
}

// The idle screen always; the camera last, in front, while it is open.
void Handset::BuildApps() {
    apps_.clear();
    std::vector<std::string> names = {kIdleAppName};
    if (camera_) names.push_back(kCameraAppName);
    for (const std::string &name : names) {
        AppRecord &r = apps_.emplace_back();
        r.name = name;
        r.wide_name = WideFromBytes(name);
        r.items.item_count = 1;  // one item: the book is active
        r.content.items = &r.items;
        r.book.content = &r.content;
        r.book_refs[0] = &r.book;
        r.list.count = 1;
        r.list.books = r.book_refs;
        r.app.book_list = &r.list;
        r.app.name = r.wide_name.c_str();
    }
}

const Handset::AppRecord *Handset::RecordOfList(const BookList *list) const {
    for (const AppRecord &r : apps_) {
        if (&r.list == list) return &r;
    }
    return nullptr;
}

int32_t Handset::AppCount() {
    int32_t count = static_cast<int32_t>(apps_.size());
    if (trace_.On()) TraceService(zandelorix::kAppCount, "AppCount()", Number(count));
    return count;
}

const Application *Handset::AppAt(int32_t index) {
    bool known = index >= 0 && index < static_cast<int32_t>(apps_.size());
    const AppRecord *r = known ? &apps_[static_cast<size_t>(index)] : nullptr;
    if (trace_.On()) {  // the camera check walks the list every second
        TraceService(zandelorix::kAppAt, "AppAt(" + Number(index) + ")",
                     r ? Quote(r->name) : "null (no such application)");
    }
    return r ? &r->app : nullptr;
}

const Book *Handset::ListItem(const BookList *list, int32_t index) {
    const AppRecord *r = RecordOfList(list);
    bool known = r != nullptr && index >= 0 && index < r->list.count;
    if (trace_.On()) {  // the camera check walks every book every second
        TraceService(zandelorix::kListItem,
                     "ListItem(" + (r ? "books of " + Quote(r->name) : std::string("?")) +
                         ", " + Number(index) + ")",
                     known ? "book with " + Number(r->items.item_count) + " item"
                           : std::string("null (no such book)"));
    }
    return known ? r->book_refs[index] : nullptr;
}

// --- Unload ---------------------------------------------------------------

Leftovers Handset::LeftBehind() const {
    Leftovers left;
    left.blocks = blocks_.size();
    for (const auto &[address, block] : blocks_) left.bytes += block.size;
    left.open_files = files_.size();
    left.timers = timers_.Pending();
    left.hooks = hooks_.size();
    left.bad_frees = bad_frees_;
    return left;
}

}  // namespace handset
