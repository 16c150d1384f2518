/*
 * Carries out the services the module calls on its handset: memory, files, timers, key hooks,
 * texts, clock, sound and the application list. Most methods follow one pattern: copy the module's
 * texts, let a helper such as blocks_, files_ or timers_ do the work, write a trace line stamped
 * with Now(), and return the helper's result. Some services only leave something for later, such
 * as a deferred call, a queued sound or the released mark. LeftBehind counts what a module did not
 * give back, and has to be asked before StartOver clears it for the next one.
 */
#include "handset/services/handset.h"

#include <cstdio>
#include <cstring>

#include "handset/services/config_lookup.h"
#include "handset/services/hex.h"
#include "platform/services.h"

namespace handset {

using zandelorix::Application;
using zandelorix::Book;
using zandelorix::BookList;
using zandelorix::DateTime;
using zandelorix::FileStatusRecord;

namespace {

std::string Number(int64_t value) { return std::to_string(value); }

// A file service's result for the trace: "3", "-1 (bad handle)".
std::string Shown(const FileOutcome &outcome) {
    return Number(outcome.result) + (outcome.failure.empty() ? "" : " (" + outcome.failure + ")");
}

// The user value of a timer: 0, or the address in hexadecimal.
std::string UserValue(ModuleAddress user) { return user == 0 ? "0" : Hex(user); }

// Records each argument a format takes, for the trace line.
class RecordedArguments : public FormatArguments {
public:
    explicit RecordedArguments(FormatArguments &source) : source_(source) {}
    // Each call asks the source once and both records and returns that value, so formatting goes
    // on as if nothing were recorded. The leading comma lets the text follow straight after the
    // quoted format in the trace line.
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

// Collects one phrase for each kind of leftover and joins them, so two blocks of 48 bytes in all
// and one file read "left behind: 2 blocks not freed (48 bytes), 1 file open".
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
    // Timers are named one by one, because the id leads back to the TimerStart line in the trace.
    for (uint16_t id : timers) parts.push_back("timer " + Number(id) + " running");
    // One phrase stands for however many hooks are registered.
    if (hooks != 0) parts.push_back("key hook registered");
    if (bad_frees != 0) {
        parts.push_back(Number(static_cast<int64_t>(bad_frees)) +
                        (bad_frees == 1 ? " bad free" : " bad frees"));
    }
    std::string text = "left behind: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

std::string DescribeAudio(const AudioState &audio) {
    // While none_since_ms is set there is no output, and the name in audio.output is not looked
    // at.
    if (audio.none_since_ms) {
        return "none since " + FormatClock(*audio.none_since_ms).substr(0, 8) + " (" + audio.why +
               "), trying again";
    }
    return audio.output == "null" ? "null: nothing is heard" : audio.output;
}

// The settings parameter is moved from, so what is built after it reads settings_ instead. files_
// keeps a reference to settings_.faults, which means settings_ must outlive it and stay in place.
Handset::Handset(HandsetClock &clock, Trace &trace, SoundQueue &sounds, HandsetSettings settings,
                 Warn warn)
    : clock_(clock),
      trace_(trace),
      sounds_(sounds),
      settings_(std::move(settings)),
      warn_(std::move(warn)),
      files_(settings_.faults),
      config_folder_(WideFromBytes(settings_.config_dir)),
      apps_(settings_.camera),
      silent_(settings_.silent) {}

Handset::~Handset() = default;

void Handset::TraceService(uint32_t number, const std::string &arguments,
                           const std::string &result) {
    trace_.Service(Now(), number, arguments, result);
}

void Handset::Warning(const std::string &text) {
    // Without a handler the warning goes into the trace, among the service lines it belongs to.
    if (warn_) {
        warn_(text);
    } else {
        trace_.Line(Now(), "warning: " + text);
    }
}

// Gives a routine's name for the trace; before a module is set, only its address can be shown.
std::string Handset::RoutineName(ModuleAddress routine) const {
    if (routine == 0) return "null";
    return module_ ? module_->RoutineName(routine) : Hex(routine);
}

// --- Memory ---------------------------------------------------------------

void *Handset::MemAlloc(uint32_t size) {
    // An injected failure never reaches blocks_, so it adds no block to the leftovers and looks to
    // the module like running out of memory.
    void *block = settings_.faults.mem_alloc_fails ? nullptr : blocks_.Allocate(size);
    TraceService(zandelorix::kMemAlloc, Number(size), blocks_.Describe(block));
    return block;
}

// Besides the blocks of MemAlloc and ConfigLookup, this is the release
// routine: applied to an address in the module's image it marks the module
// released, and the event loop unloads it once the current call returns.
void Handset::MemFree(void *block) {
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // Blocks are asked about first, then the module's image, then null; what is left is a bad
    // free. Only that last case is counted and warned about.
    if (blocks_.Owns(block)) {
        // Described before it is freed, while blocks_ still owns it.
        TraceService(zandelorix::kMemFree, blocks_.Describe(block));
        blocks_.Free(block);
        return;
    }
    if (block != nullptr && module_ != nullptr && module_->IsInImage(address)) {
        TraceService(zandelorix::kMemFree, "module image", "released");
        // Only a mark: the module's code is still running in this call, and unmapping it here
        // would leave nothing to return to.
        released_ = true;
        return;
    }
    if (block == nullptr) {
        TraceService(zandelorix::kMemFree, "null", "ignored");
        return;
    }
    blocks_.CountBadFree();
    // An address that a newer block has taken over was already handled as owned above, so a match
    // here means the block is gone and was freed once before.
    if (std::optional<uint64_t> number = blocks_.FreedBefore(block)) {
        std::string name = "#" + Number(static_cast<int64_t>(*number));
        TraceService(zandelorix::kMemFree, name, "double free");
        Warning("MemFree: block " + name + " freed twice");
    } else {
        TraceService(zandelorix::kMemFree, Hex(address), "bad free");
        Warning("MemFree: " + Hex(address) + " is no block of MemAlloc");
    }
}

// --- Folders and files ----------------------------------------------------

const char16_t *Handset::FolderPath(int32_t folder) {
    // Static, because the module keeps the pointer after the call returns.
    static const char16_t kNoFolder[] = u"";
    if (folder == kConfigFolder) {
        TraceService(zandelorix::kFolderPath, Number(folder), Quote(config_folder_));
        // Points into config_folder_ itself, so that string must not be changed while a module may
        // hold the pointer.
        return config_folder_.c_str();
    }
    TraceService(zandelorix::kFolderPath, Number(folder), "\"\" (no such folder)");
    return kNoFolder;
}

// Both names are converted from UTF-16 to the host's bytes before they are joined; an empty folder
// leaves the name as it is.
std::string Handset::HostPath(const char16_t *folder, const char16_t *name) const {
    return FilePath(BytesFromWide(ReadWide(folder)), BytesFromWide(ReadWide(name)));
}

// Opens for reading only, whatever the flags ask.
int32_t Handset::FileOpen(const char16_t *folder, const char16_t *name, int32_t flags, int32_t mode,
                          int32_t reserved) {
    // flags, mode and reserved go no further than this trace text.
    std::string arguments = Quote(ReadWide(folder)) + ", " + Quote(ReadWide(name)) + ", " +
                            Number(flags) + ", " + Hex(static_cast<uint32_t>(mode)) + ", " +
                            Number(reserved);
    FileOutcome opened = files_.Open(HostPath(folder, name));
    TraceService(zandelorix::kFileOpen, arguments, Shown(opened));
    return opened.result;
}

int32_t Handset::FileClose(int32_t handle) {
    FileOutcome closed = files_.Close(handle);
    TraceService(zandelorix::kFileClose, Number(handle), Shown(closed));
    return closed.result;
}

int32_t Handset::FileRead(int32_t handle, void *buffer, uint32_t count) {
    std::string arguments = Number(handle) + ", " + blocks_.Describe(buffer) + ", " + Number(count);
    FileOutcome read = files_.Read(handle, buffer, count);
    TraceService(zandelorix::kFileRead, arguments, Shown(read));
    return read.result;
}

int32_t Handset::FileStatus(const char16_t *folder, const char16_t *name,
                            FileStatusRecord *status) {
    std::string arguments = Quote(ReadWide(folder)) + ", " + Quote(ReadWide(name));
    FileOutcome found = files_.Status(HostPath(folder, name), status);
    // status is read only when there was no failure, and FileTable::Status fails on a null status,
    // so the pointer is good there.
    TraceService(zandelorix::kFileStatus, arguments,
                 found.failure.empty()
                     ? "0 (size " + Number(static_cast<int64_t>(status->size)) + ")"
                     : Shown(found));
    return found.result;
}

// --- Timers, key hook, deferred call --------------------------------------

int32_t Handset::TimerStart(int32_t period, ModuleAddress routine, ModuleAddress user) {
    uint16_t id = timers_.Start(Now(), period, routine, user);
    TraceService(zandelorix::kTimerStart,
                 Number(period) + ", " + RoutineName(routine) + ", " + UserValue(user), Number(id));
    return id;
}

int32_t Handset::TimerRestart(uint16_t timer, int32_t period, ModuleAddress routine,
                              ModuleAddress user) {
    // Must stay outside the trace test below, since the restart itself is needed whether or not
    // anything is traced.
    bool known = timers_.Restart(timer, Now(), period, routine, user);
    // Every tick comes here: the text is made only when it is traced.
    if (trace_.On()) {
        TraceService(zandelorix::kTimerRestart,
                     "timer " + Number(timer) + ", " + Number(period) + ", " +
                         RoutineName(routine) + ", " + UserValue(user),
                     known ? "0" : "-1 (no such timer)");
    }
    return known ? 0 : -1;
}

void Handset::TimerStop(uint16_t timer) {
    bool known = timers_.Stop(timer);
    TraceService(zandelorix::kTimerStop, "timer " + Number(timer), known ? "" : "no such timer");
}

void Handset::SetKeyHook(ModuleAddress hook, int32_t add) {
    std::string arguments = RoutineName(hook) + ", " + Number(add);
    const char *outcome = "";
    // An empty outcome stands for a change that was made; the other cases leave a note in the
    // trace, and the module gets no result in any of them.
    switch (hooks_.Set(hook, add)) {
        case KeyHookList::Change::kDone: break;
        case KeyHookList::Change::kNoRoutine: outcome = "ignored: no routine"; break;
        case KeyHookList::Change::kAlreadyRegistered: outcome = "already registered"; break;
        case KeyHookList::Change::kNotRegistered: outcome = "not registered"; break;
    }
    TraceService(zandelorix::kSetKeyHook, arguments, outcome);
}

void Handset::RunDeferred(ModuleAddress routine) {
    // The routine is not run here, only put in deferred_, so the module's current call goes on
    // first.
    TraceService(zandelorix::kRunDeferred, RoutineName(routine));
    deferred_.Add(routine);
}

// Records the request and nothing more; number says which service made it, so that several can
// share this method.
void Handset::ExitRequest(uint32_t number, int32_t value) {
    TraceService(number, value == 0 ? "0" : Hex(static_cast<uint32_t>(value)));
}

// --- Texts ----------------------------------------------------------------

int32_t Handset::FormatWide(char16_t *target, int32_t capacity, const char16_t *format,
                            FormatArguments &args) {
    std::u16string format_text = ReadWide(format);
    RecordedArguments recorded(args);
    // Has to come before the trace line, because recorded is filled only as the formatter takes
    // its arguments.
    int32_t written = FormatWideInto(target, capacity, format_text, recorded);
    // written is the length of the text only where there was room to write one; otherwise target
    // is not touched.
    std::string result = capacity > 0 && target != nullptr
                             ? Quote(std::u16string_view(target, static_cast<size_t>(written)))
                             : "\"\"";
    TraceService(zandelorix::kFormatWide,
                 Number(capacity) + ", " + Quote(format_text) + recorded.Shown(), result);
    return written;
}

char16_t *Handset::WideFromText(char16_t *target, const char *text) {
    std::string bytes = ReadText(text);
    TraceService(zandelorix::kWideFromText, Quote(bytes));
    // A null target is traced like any other call and comes back as null.
    if (target != nullptr) WideFromTextInto(target, bytes);
    return target;
}

int32_t Handset::TextCompare(const char *a, const char *b) {
    std::string x = ReadText(a), y = ReadText(b);
    int32_t result = CompareTexts(x, y);
    if (trace_.On()) {
        TraceService(zandelorix::kTextCompare, Quote(x) + ", " + Quote(y), Number(result));
    }
    return result;
}

void Handset::TextFromWide(const char16_t *wide, char *buffer, int32_t bound) {
    std::u16string text = ReadWide(wide);
    // The conversion is done before the trace test, as the module needs it either way.
    TextFromWideInto(text, buffer, bound);
    if (!trace_.On()) return;  // the camera check comes here every second
    TraceService(zandelorix::kTextFromWide, Quote(text) + ", " + Number(bound),
                 buffer != nullptr && bound > 0 ? Quote(ReadText(buffer)) : "\"\"");
}

char *Handset::ConfigLookup(const char *text, const char *key, int32_t selector) {
    std::string key_text = ReadText(key);
    std::string arguments =
        blocks_.Describe(text) + ", " + Quote(key_text) + ", " + Number(selector);
    std::optional<std::string> value =
        text == nullptr
            ? std::nullopt
            : handset::ConfigLookup(std::string_view(text, std::strlen(text)), key_text);
    if (!value) {
        TraceService(zandelorix::kConfigLookup, arguments, "null");
        return nullptr;
    }
    // The copy becomes a block like those of MemAlloc. The module owns it and gives it back
    // through MemFree, and until then it counts among the leftovers.
    char *block = blocks_.Copy(*value);
    // A missing key and a failed copy both give the module null; only the trace tells them apart.
    TraceService(zandelorix::kConfigLookup, arguments,
                 block ? blocks_.Describe(block) + " " + Quote(*value) : "null (out of memory)");
    return block;
}

// --- Clock ----------------------------------------------------------------

void Handset::ReadDateTime(int32_t reserved, DateTime *dt) {
    // The clock is read once, so the traced time and the one handed over are the same moment.
    CalendarTime t = clock_.CalendarAt(Now());
    if (trace_.On()) {  // every tick comes here
        char shown[32];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        TraceService(zandelorix::kReadDateTime, Number(reserved), shown);
    }
    // Comes after the trace, so a call with null is still recorded.
    if (dt == nullptr) return;
    *dt = DateTime{};
    // Set on a freshly cleared record, so a field not named here reads as zero.
    dt->year = static_cast<uint16_t>(t.year);
    dt->month = static_cast<uint8_t>(t.month);
    dt->day = static_cast<uint8_t>(t.day);
    dt->hour = static_cast<uint8_t>(t.hour);
    dt->minute = static_cast<uint8_t>(t.minute);
    dt->second = static_cast<uint8_t>(t.second);
}

// --- Sound ----------------------------------------------------------------

std::string Handset::SoundFilePath(const std::string &folder, const std::string &name) const {
    std::string host = SoundFolder(settings_.config_dir, folder);
    // The comparison is of whole strings after SoundFolder has resolved the name: with the
    // configuration folder "/cfg" and the folder "sounds", gone_folder_ has to be "/cfg/sounds",
    // with no slash at the end. An empty gone_folder_ means that nothing is replaced.
    if (!gone_folder_.empty() && host == gone_folder_) host = stand_in_folder_;
    return host + "/" + name;
}

void Handset::SetSoundFolderStandIn(const std::string &gone, const std::string &instead) {
    gone_folder_ = gone;
    stand_in_folder_ = instead;
}

void Handset::PlaySound(const char16_t *folder, const char16_t *name) {
    std::u16string wide_folder = ReadWide(folder), wide_name = ReadWide(name);
    TraceService(zandelorix::kPlaySound, Quote(wide_folder) + ", " + Quote(wide_name));
    std::string file = BytesFromWide(wide_name);
    // Only the file name is kept for the announcement, without its folder and before it is known
    // whether the file can be played.
    announcement_.push_back(file);
    sounds_.EnqueueFile(SoundFilePath(BytesFromWide(wide_folder), file), Now());
}

void Handset::Pause(int32_t duration) {
    TraceService(zandelorix::kPause, Number(duration));
    // Goes into the same queue as the sounds, so the silence falls between the pieces around it.
    // It is no piece of the announcement.
    sounds_.EnqueueSilence(duration, Now());
}

std::vector<std::string> Handset::TakeAnnouncement() {
    std::vector<std::string> pieces;
    // The swap empties announcement_, so each piece is handed out once and the next announcement
    // starts from nothing.
    pieces.swap(announcement_);
    return pieces;
}

// --- Silent mode and applications -----------------------------------------

int32_t Handset::SilentModeQuery(int32_t reserved0, int32_t reserved1, uint8_t *silent) {
    if (trace_.On()) {
        TraceService(zandelorix::kSilentModeQuery, Number(reserved0) + ", " + Number(reserved1),
                     std::string("0 (silent ") + (silent_ ? "1" : "0") + ")");
    }
    // The answer goes through the pointer; the return value is 0 in either mode, also when silent
    // is null.
    if (silent != nullptr) *silent = silent_ ? 1 : 0;
    return 0;
}

int32_t Handset::AppCount() {
    int32_t count = apps_.Count();
    if (trace_.On()) TraceService(zandelorix::kAppCount, "", Number(count));
    return count;
}

const Application *Handset::AppAt(int32_t index) {
    const ApplicationList::Entry *entry = apps_.At(index);
    if (trace_.On()) {  // the camera check walks the list every second
        TraceService(zandelorix::kAppAt, Number(index),
                     entry ? Quote(entry->name) : "null (no such application)");
    }
    // Points into the entry held by apps_, so the module must not free it.
    return entry ? &entry->app : nullptr;
}

const Book *Handset::ListItem(const BookList *list, int32_t index) {
    const ApplicationList::Entry *owner = apps_.OwnerOf(list);
    // A list that belongs to no application is answered with null and shown as "?", without
    // reading from the pointer.
    const Book *book = owner ? owner->BookAt(index) : nullptr;
    if (trace_.On()) {  // the camera check walks every book every second
        TraceService(zandelorix::kListItem,
                     (owner ? "books of " + Quote(owner->name) : std::string("?")) + ", " +
                         Number(index),
                     book ? "book with " + Number(owner->items.item_count) + " item"
                          : std::string("null (no such book)"));
    }
    return book;
}

// --- Unload ---------------------------------------------------------------

void Handset::StartOver() {
    blocks_.FreeAll();
    files_.CloseAll();
    hooks_.Clear();
    // The routines taken are thrown away unrun, since they are addresses in the module that is
    // leaving.
    deferred_.Take();
    timers_.Clear();
    announcement_.clear();
    // Without this the event loop would take the next module for released as well.
    released_ = false;
}

// Only counts and copies, so it can be asked at any time without changing what the module holds.
Leftovers Handset::LeftBehind() const {
    Leftovers left;
    left.blocks = blocks_.Count();
    left.bytes = blocks_.Bytes();
    left.open_files = files_.OpenCount();
    left.timers = timers_.Pending();
    left.hooks = hooks_.All().size();
    left.bad_frees = blocks_.BadFrees();
    return left;
}

}  // namespace handset
