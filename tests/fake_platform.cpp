/*
 * Stands in for the handset's services so that the module can run inside a test. Reset fills a
 * table of fake routines and points the module at it; each fake logs its call as text in
 * g_platform.calls and takes its answers from the settings in g_platform. Hooks, timer routines
 * and deferred routines are only remembered, and run when the test calls PressKey, FireTimer or
 * RunDeferred. Call Reset before the module uses a service, and set up applications before
 * PressKey or FireTimer, which build their records.
 */
#include "fake_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "../platform/constants.h"

using namespace zandelorix;

// The module image's first byte, as the link provides it on a handset.
extern "C" char ELF_BEGIN[16];
// Only its address matters here: MemFreeFake knows the module's own image by it.
char ELF_BEGIN[16];

namespace fake {
namespace {

Platform g_platform;
// Indexed by service number. An entry that Reset does not install stays null.
Service g_table[kServiceTableSize];

// Storage for the application records the module walks.
struct AppStorage {
    // The records point at one another, so the items, contents and books sit in deques, where
    // adding at the end leaves earlier elements in place. A vector could move them and leave the
    // pointers dangling.
    std::u16string name;
    std::deque<BookItems> items;
    std::deque<BookContent> contents;
    std::deque<Book> books;
    std::vector<const Book *> book_refs;
    BookList list{};
    Application app{};
};
// A deque for the same reason: each AppStorage holds pointers to its own members and must not be
// moved once built.
std::deque<AppStorage> g_apps;

const char16_t kFolder22[] = u"/fake/22";

// Keeps the low 8 bits of each unit, which is enough for plain ASCII names; a null pointer becomes
// "(null)" so that it can still be logged.
std::string Narrow(const char16_t *wide) {
    std::string out;
    if (wide == nullptr) return "(null)";
    for (; *wide; ++wide) out += static_cast<char>(*wide);
    return out;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

void Record(const std::string &call) { g_platform.calls.push_back(call); }

std::string Hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", value);
    return buf;
}

// Addresses differ between builds, so the log shows names. A null or unfamiliar routine shows as
// "?".
std::string RoutineName(const void *routine) {
    if (routine == reinterpret_cast<const void *>(&zandelorix::NewKey))
        return "NewKey";
    if (routine == reinterpret_cast<const void *>(&zandelorix::onTimer))
        return "onTimer";
    if (routine == reinterpret_cast<const void *>(&zandelorix::elf_exit))
        return "elf_exit";
    return "?";
}

// Each block stays in live_blocks under its label until MemFreeFake takes it out, so what remains
// there was not freed. Size 0 still asks malloc for one byte.
void *NewBlock(size_t size, const std::string &what) {
    void *block = std::malloc(size == 0 ? 1 : size);
    g_platform.live_blocks[block] = what;
    return block;
}

// --- The services --------------------------------------------------------

void *MemAllocFake(uint32_t size) {
    // Logged before the failure setting is looked at, so a refused request shows in the log too.
    Record("MemAlloc(" + std::to_string(size) + ")");
    if (g_platform.alloc_fails) return nullptr;
    return NewBlock(size, "config text");
}

void MemFreeFake(void *block) {
    // Only blocks found in live_blocks reach std::free. The image address is static storage, so it
    // is just noted in released, and any other address is logged and left alone.
    auto it = g_platform.live_blocks.find(block);
    if (it == g_platform.live_blocks.end()) {
        if (block == ELF_BEGIN) {
            Record("Release(ELF_BEGIN)");
            g_platform.released = block;
            return;
        }
        Record("MemFree(unknown block)");
        return;
    }
    // The label belongs to the map entry, so it is logged before the entry is erased.
    Record("MemFree(" + it->second + ")");
    std::free(block);
    g_platform.live_blocks.erase(it);
}

const char16_t *FolderPathFake(int32_t folder) {
    Record("FolderPath(" + std::to_string(folder) + ")");
    return kFolder22;
}

void SetKeyHookFake(KeyHook hook, int32_t add) {
    Record("SetKeyHook(" + RoutineName(reinterpret_cast<void *>(hook)) +
           ", " + std::to_string(add) + ")");
    // One hook is held at a time: a nonzero add replaces it, and zero clears it whichever hook is
    // passed.
    g_platform.hook = add ? hook : nullptr;
}

void RunDeferredFake(DeferredRoutine routine) {
    Record("RunDeferred(" + RoutineName(reinterpret_cast<void *>(routine)) +
           ")");
    // Not run here, so the test chooses the moment; a second request before then replaces the
    // first.
    g_platform.deferred = routine;
}

// Enough of the format for the module's "%02d.%ls".
int32_t FormatWideFake(char16_t *target, int32_t capacity,
                       const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    std::string out;
    std::string fmt = Narrow(format);
    for (size_t i = 0; i < fmt.size(); ++i) {
        // With 7 and "abc", "%02d.%ls" gives "07.abc". The extra steps of 3 and 2, with the loop's
        // own, pass over the whole specifier; any other character is copied and takes no argument.
        if (fmt.compare(i, 4, "%02d") == 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02d", va_arg(args, int32_t));
            out += buf;
            i += 3;
        } else if (fmt.compare(i, 3, "%ls") == 0) {
            out += Narrow(va_arg(args, const char16_t *));
            i += 2;
        } else {
            out += fmt[i];
        }
    }
    va_end(args);
    // Leaves room for the terminating zero and returns the units written: with capacity 4,
    // "07.abc" becomes "07." and the result is 3. The log still shows the uncut text.
    int32_t n = 0;
    for (; n + 1 < capacity && n < static_cast<int32_t>(out.size()); ++n)
        target[n] = static_cast<unsigned char>(out[n]);
    if (capacity > 0) target[n] = 0;
    Record("FormatWide(" + std::to_string(capacity) + ", " + Quoted(fmt) +
           ") -> " + Quoted(out));
    return n;
}

int32_t FileOpenFake(const char16_t *folder, const char16_t *name,
                     int32_t flags, int32_t mode, int32_t reserved) {
    // Folder, flags and mode are logged but do not affect the outcome.
    bool ok = g_platform.config_file.has_value() &&
              Narrow(name) == "Zandelorix.ini";
    Record("FileOpen(" + Quoted(Narrow(folder)) + ", " + Quoted(Narrow(name)) +
           ", " + std::to_string(flags) + ", " + Hex(mode) + ", " +
           std::to_string(reserved) + ") -> " + (ok ? "3" : "-1"));
    if (!ok) return -1;
    // FileCloseFake counts down again, so open_files is back at 0 once each successful open has
    // its close.
    ++g_platform.open_files;
    return 3;
}

int32_t FileCloseFake(int32_t handle) {
    Record("FileClose(" + std::to_string(handle) + ")");
    --g_platform.open_files;
    return 0;
}

int32_t FileReadFake(int32_t handle, void *buffer, uint32_t count) {
    // Each read starts at the beginning of the text, as no position is kept. config_file must be
    // set.
    const std::string &text = *g_platform.config_file;
    uint32_t n = count < text.size() ? count : text.size();
    int32_t result = static_cast<int32_t>(n);
    // Forces the returned count, to play a short or failed read. For a buffer of 16 and a text of
    // 10 bytes, a forced 4 copies 4 bytes and fills 12 with '#'; a forced -1 copies none and fills
    // all 16.
    if (g_platform.read_result) {
        result = *g_platform.read_result;
        n = result < 0 ? 0 : static_cast<uint32_t>(result);
        if (n > text.size()) n = text.size();
    }
    std::memcpy(buffer, text.data(), n);
    // Whatever the read leaves untouched holds garbage, as fresh memory does.
    std::memset(static_cast<char *>(buffer) + n, '#', count - n);
    Record("FileRead(" + std::to_string(handle) + ", " + std::to_string(count) +
           ") -> " + std::to_string(result));
    return result;
}

int32_t FileStatusFake(const char16_t *folder, const char16_t *name,
                       FileStatusRecord *status) {
    Record("FileStatus(" + Quoted(Narrow(folder)) + ", " +
           Quoted(Narrow(name)) + ")" +
           (g_platform.status_fails ? " -> -1" : " -> 0"));
    // A failed call leaves the caller's record untouched.
    if (g_platform.status_fails) return -1;
    // Fills the other fields with a nonzero pattern, so code that reads more than size does not
    // find convenient zeros.
    std::memset(status, 0xA5, sizeof *status);
    // status_size can make the reported size differ from the real text. Without it config_file
    // must be set.
    status->size = g_platform.status_size
                       ? *g_platform.status_size
                       : static_cast<uint32_t>(g_platform.config_file->size());
    return 0;
}

int32_t TimerRestartFake(uint16_t *timer, int32_t period, TimerRoutine routine,
                         void *user) {
    // Logs whether the module passed its own timer and the number it held; that number is not
    // changed here.
    Record("TimerRestart(" +
           std::string(timer == &resident.timer ? "&timer" : "?") + "=" +
           std::to_string(*timer) + ", " + std::to_string(period) + ", " +
           RoutineName(reinterpret_cast<void *>(routine)) + ", " +
           (user ? "user" : "0") + ")");
    g_platform.timer_routine = routine;
    return 1;
}

int32_t TimerStartFake(int32_t period, TimerRoutine routine, void *user) {
    Record("TimerStart(" + std::to_string(period) + ", " +
           RoutineName(reinterpret_cast<void *>(routine)) + ", " +
           (user ? "user" : "0") + ")");
    g_platform.timer_routine = routine;
    // Kept in 16 bits this is 0x2345, so a timer holding it is logged as 9029.
    return 0x12345;  // only the low 16 bits are kept
}

void TimerStopFake(uint16_t *timer) {
    Record("TimerStop(" +
           std::string(timer == &resident.timer ? "&timer" : "?") + "=" +
           std::to_string(*timer) + ")");
    // After this FireTimer does nothing until a timer is started again.
    g_platform.timer_routine = nullptr;
}

void ExitRequest143Fake(int32_t value) {
    Record("ExitRequest143(" + Hex(static_cast<uint32_t>(value)) + ")");
}
void ExitRequest178Fake(int32_t value) {
    Record("ExitRequest178(" + std::to_string(value) + ")");
}

char16_t *WideFromTextFake(char16_t *target, const char *text) {
    Record("WideFromText(" + Quoted(text) + ")");
    size_t i = 0;
    // The cast keeps bytes above 127 from being sign-extended. No capacity is passed, so the
    // target must hold the text and its zero.
    for (; text[i]; ++i) target[i] = static_cast<unsigned char>(text[i]);
    target[i] = 0;
    return target;
}

int32_t TextCompareFake(const char *a, const char *b) {
    Record("TextCompare(" + Quoted(a) + ", " + Quoted(b) + ")");
    return std::strcmp(a, b);
}

void TextFromWideFake(const char16_t *wide, char *buffer, int32_t bound) {
    Record("TextFromWide(" + Quoted(Narrow(wide)) + ", " +
           std::to_string(bound) + ")");
    int32_t i = 0;
    // The bound counts the zero, so 40 lets 39 characters through. It must be at least 1, as the
    // zero is written in any case.
    for (; i + 1 < bound && wide[i]; ++i) buffer[i] = static_cast<char>(wide[i]);
    buffer[i] = 0;
}

void ReadDateTimeFake(int32_t reserved, DateTime *dt) {
    Record("ReadDateTime(" + std::to_string(reserved) + ", " +
           std::string(dt == &resident.dt ? "&dt" : "?") + ")");
    *dt = g_platform.clock;
}

// A plain lookup: the key at the start of a line, the value after one blank.
char *ConfigLookupFake(const char *text, const char *key, int32_t selector) {
    std::string all(text);
    std::string k(key);
    char *value = nullptr;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        // At least one character of value is required: for the key "Mode", "Mode on" gives "on",
        // while "Mode " is passed over and the search goes on. The first line that fits wins.
        if (line.compare(0, k.size(), k) == 0 && line.size() > k.size() + 1) {
            std::string v = line.substr(k.size() + 1);
            // The value is a block of its own, which the caller has to release through MemFree;
            // until then it is listed in live_blocks as "value " and the key.
            value = static_cast<char *>(NewBlock(v.size() + 1, "value " + k));
            std::memcpy(value, v.c_str(), v.size() + 1);
            break;
        }
        pos = end + 1;
    }
    Record("ConfigLookup(" + Quoted(k) + ", " + std::to_string(selector) +
           ") -> " + (value ? Quoted(value) : "null"));
    return value;
}

void PauseFake(int32_t duration) {
    // Does not wait, so pauses cost the tests no time.
    Record("Pause(" + std::to_string(duration) + ")");
}

const Book *ListItemFake(const BookList *list, int32_t index) {
    Record("ListItem(" + std::to_string(index) + ")");
    // The index is not checked here; the caller must keep it below the list's count.
    return list->books[index];
}

void PlaySoundFake(const char16_t *folder, const char16_t *name) {
    Record("PlaySound(" + Quoted(Narrow(folder)) + ", " + Quoted(Narrow(name)) +
           ")");
}

int32_t AppCountFake() {
    // Counts the built records, not Platform::apps, so a changed list shows only after the next
    // PressKey or FireTimer.
    Record("AppCount() -> " + std::to_string(g_apps.size()));
    return static_cast<int32_t>(g_apps.size());
}

const Application *AppAtFake(int32_t index) {
    Record("AppAt(" + std::to_string(index) + ")");
    // Points into g_apps, so it holds only until the records are next rebuilt or Reset.
    return &g_apps[static_cast<size_t>(index)].app;
}

int32_t SilentModeQueryFake(int32_t a, int32_t b, uint8_t *silent) {
    // The log names the buffer, so a test can tell a query for mute1 from one for mute2. The
    // answer goes through the pointer; the result is 0 in either mode.
    Record("SilentModeQuery(" + std::to_string(a) + ", " + std::to_string(b) +
           ", " +
           (silent == &resident.mute1   ? "&mute1"
            : silent == &resident.mute2 ? "&mute2"
                                        : "?") +
           ")");
    *silent = g_platform.silent;
    return 0;
}

template <typename F>
void Install(ServiceNumber number, F routine) {
    // The cast drops the signature, so the compiler cannot check that a fake fits its number. The
    // call must be made through the fake's real type.
    g_table[number] = reinterpret_cast<Service>(routine);
}

void BuildApps() {
    // Starts afresh each time, so changes to Platform::apps take effect and records handed out
    // earlier become invalid.
    g_apps.clear();
    for (const App &source : g_platform.apps) {
        AppStorage &s = g_apps.emplace_back();
        s.name.assign(source.name.begin(), source.name.end());
        for (uint16_t count : source.book_item_counts) {
            BookItems &items = s.items.emplace_back();
            items.item_count = count;
            BookContent &content = s.contents.emplace_back();
            content.items = &items;
            Book &book = s.books.emplace_back();
            book.content = &content;
            s.book_refs.push_back(&book);
        }
        s.list.count = static_cast<uint16_t>(s.book_refs.size());
        // Taken only after the loop, because push_back may move the vector's storage.
        s.list.books = s.book_refs.data();
        s.app.book_list = &s.list;
        s.app.name = s.name.c_str();
    }
}

}  // namespace

Platform &platform() { return g_platform; }

int32_t ConstantValue(PlatformConstantSlot slot) {
    // Different numbers give different values, so a test can tell which constant the module used;
    // number 3 gives 65536 + 21 = 65557.
    return 0x10000 + 7 * platform_constants[slot].number;
}

void Reset() {
    // Must come before g_platform is replaced, which drops the only list of these blocks.
    for (auto &[block, what] : g_platform.live_blocks) std::free(block);
    g_platform = Platform{};
    g_apps.clear();
    // Clears what the module keeps between calls, so one test does not see the timer or switches
    // of another.
    std::memset(&resident, 0, sizeof resident);
    for (Service &entry : g_table) entry = nullptr;
    Install(kMemAlloc, MemAllocFake);
    Install(kMemFree, MemFreeFake);
    Install(kFolderPath, FolderPathFake);
    Install(kSetKeyHook, SetKeyHookFake);
    Install(kRunDeferred, RunDeferredFake);
    Install(kFormatWide, FormatWideFake);
    Install(kFileOpen, FileOpenFake);
    Install(kFileClose, FileCloseFake);
    Install(kFileRead, FileReadFake);
    Install(kFileStatus, FileStatusFake);
    Install(kTimerRestart, TimerRestartFake);
    Install(kTimerStart, TimerStartFake);
    Install(kTimerStop, TimerStopFake);
    Install(kExitRequest143, ExitRequest143Fake);
    Install(kExitRequest178, ExitRequest178Fake);
    Install(kWideFromText, WideFromTextFake);
    Install(kTextCompare, TextCompareFake);
    Install(kTextFromWide, TextFromWideFake);
    Install(kReadDateTime, ReadDateTimeFake);
    Install(kConfigLookup, ConfigLookupFake);
    Install(kPause, PauseFake);
    Install(kListItem, ListItemFake);
    Install(kPlaySound, PlaySoundFake);
    Install(kAppCount, AppCountFake);
    Install(kAppAt, AppAtFake);
    Install(kSilentModeQuery, SilentModeQueryFake);
    zandelorix_module.services = g_table;
    for (uint32_t i = 0; i < kPlatformConstantCount; ++i) {
        platform_constants[i].value =
            ConstantValue(static_cast<PlatformConstantSlot>(i));
    }
}

void SetClock(int hour, int minute, int second) {
    // Only the time is set; the other fields of the clock keep their values.
    g_platform.clock.hour = static_cast<uint8_t>(hour);
    g_platform.clock.minute = static_cast<uint8_t>(minute);
    g_platform.clock.second = static_cast<uint8_t>(second);
}

int32_t PressKey(int32_t key, int32_t mode, int32_t second_value) {
    // Done even when no hook is set, so a test can use a key press just to build the records.
    BuildApps();
    if (g_platform.hook == nullptr) return 0;
    // The hook takes the mode last, unlike PressKey. A result of 0 can also mean that no hook was
    // set.
    return g_platform.hook(key, second_value, mode);
}

void FireTimer() {
    BuildApps();
    // Neither this timer nor the user pointer belongs to the module, so a routine that passes the
    // timer on, instead of its own, shows up as "?" in the log.
    static uint16_t foreign_timer = 0xBEEF;
    if (g_platform.timer_routine) {
        g_platform.timer_routine(&foreign_timer,
                                 reinterpret_cast<void *>(0x77));
    }
}

void RunDeferred() {
    DeferredRoutine routine = g_platform.deferred;
    // Cleared before the call, so that a request the routine itself makes is kept for the next
    // RunDeferred.
    g_platform.deferred = nullptr;
    if (routine) routine();
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const std::string &call : g_platform.calls)
        names.push_back(call.substr(0, call.find('(')));
    return names;
}

std::vector<std::string> CallsStartingWith(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &call : g_platform.calls)
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    return out;
}

// Only the log is emptied; the hook, timer routine, live blocks and settings stay as they are.
void ClearCalls() { g_platform.calls.clear(); }

}  // namespace fake
