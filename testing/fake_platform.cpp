/*
 * Answers the module's platform services in a test. Reset zeroes the module's state, puts a table
 * of the Fake routines in place of the real services and must come before anything else; the test
 * then describes its world through platform(). PressKey, FireTimer and RunDeferred enter the
 * module by the routines it registered through those services, and the services it calls on the
 * way are counted and, if the settings ask, recorded as text. All of this is global state shared
 * by the services and the test functions, so one scenario runs at a time.
 */
#include "testing/fake_platform.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "handset/services/hex.h"

using namespace zandelorix;

// The module image's first byte, as the link provides it on a handset.
extern "C" char ELF_BEGIN[16];
char ELF_BEGIN[16];

namespace fake {
namespace {

Platform g_platform;
Settings g_settings;
std::array<uint64_t, kServiceTableSize> g_counts;
Service g_table[kServiceTableSize];

// Storage for the application records the module walks.
struct AppStorage {
    std::u16string name;
    // The records point at one another, so they live in deques: adding at the end leaves the
    // earlier elements where they are, while a growing vector would move them and break the
    // pointers.
    std::deque<BookItems> items;
    std::deque<BookContent> contents;
    std::deque<Book> books;
    std::vector<const Book *> book_refs;
    BookList list{};
    Application app{};
};
// A deque for the same reason: each app points into its own storage, at its list and at the
// characters of its name, which a move could leave behind.
std::deque<AppStorage> g_apps;

const char16_t kFolder22[] = u"/fake/22";

std::string Narrow(const char16_t *wide) {
    std::string out;
    if (wide == nullptr) return "(null)";
    // Only the low eight bits of a unit are kept, so ASCII text comes through unchanged and other
    // text does not.
    for (; *wide; ++wide) out += static_cast<char>(*wide);
    return out;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }
std::string Number(int64_t value) { return std::to_string(value); }

// Each service counts its call, and when the fake records it keeps the
// call's text, made only then: without records a service costs a count and
// a test more than its work.
void Called(ServiceNumber number) { ++g_counts[number]; }
bool Recording() { return g_settings.record; }
// Takes a callable instead of a finished string, and is kept out of line, so that a service which
// records nothing pays only for the test of Recording(). The callable runs at once, so it sees the
// arguments as they are at that point of the service.
template <typename Text>
[[gnu::noinline, gnu::cold]] void Record(const Text &call) {
    g_platform.calls.push_back(call());
}

// Routines are told apart by address; one that is not listed here shows as "?" in the records.
std::string RoutineName(const void *routine) {
    if (routine == reinterpret_cast<const void *>(&zandelorix::NewKey)) return "NewKey";
    if (routine == reinterpret_cast<const void *>(&zandelorix::onTimer)) return "onTimer";
    if (routine == reinterpret_cast<const void *>(&zandelorix::elf_exit)) return "elf_exit";
    return "?";
}

void *NewBlock(size_t size, const char *what, const std::string &of = "") {
    // malloc(0) may return null, which a caller would take for a failed request, so at least one
    // byte is asked for.
    void *block = std::malloc(size == 0 ? 1 : size);
    // While recording, live_blocks holds what has been handed out and not yet freed, with a
    // description such as "value [PlayKey]", so what remains in it at the end of a test names the
    // block that was not given back.
    if (g_settings.record) g_platform.live_blocks[block] = what + of;
    return block;
}

// "%02d" and "%ls" (the module's "%02d.%ls") into `out`, which holds `room`
// units with the terminator; every other unit is copied. The units written.
int32_t Format(char16_t *out, int32_t room, const char16_t *format, va_list args) {
    int32_t n = 0;
    // Units beyond the room are dropped, and the last place is kept for the terminator: a room of
    // 4 takes three units.
    auto put = [&](char16_t unit) {
        if (n + 1 < room) out[n++] = unit;
    };
    for (const char16_t *f = format; *f; ++f) {
        // The comparison stops at the first unit that differs, so it does not read past the end of
        // the format. The step of 3 below and the loop's own step together pass the four units.
        if (f[0] == u'%' && f[1] == u'0' && f[2] == u'2' && f[3] == u'd') {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%02d", va_arg(args, int32_t));
            for (const char *d = digits; *d; ++d) put(static_cast<unsigned char>(*d));
            f += 3;
        } else if (f[0] == u'%' && f[1] == u'l' && f[2] == u's') {
            for (const char16_t *t = va_arg(args, const char16_t *); t && *t; ++t) put(*t);
            f += 2;
        } else {
            put(static_cast<unsigned char>(static_cast<char>(*f)));
        }
    }
    if (room > 0) out[n] = 0;
    return n;
}

// --- The services: Fake<Name> for each service of the list ---------------

void *FakeMemAlloc(uint32_t size) {
    Called(kMemAlloc);
    if (Recording()) Record([=] { return std::string("MemAlloc(" + Number(size) + ")"); });
    // Decided after the count and the record, so a request that fails still shows among the calls.
    if (g_platform.alloc_fails) return nullptr;
    return NewBlock(size, "config text");
}

void FakeMemFree(void *block) {
    Called(kMemFree);
    // The module image is an array of this program and not a heap block, so it must not reach
    // std::free; its release is only noted for the test to check.
    if (block == ELF_BEGIN) {
        if (Recording()) Record([=] { return std::string("Release(ELF_BEGIN)"); });
        g_platform.released = block;
        return;
    }
    // Without records live_blocks is empty and cannot vouch for a block, so it is freed directly.
    if (!Recording()) {
        std::free(block);
        return;
    }
    auto it = g_platform.live_blocks.find(block);
    // A block freed twice, or never handed out, is noted in the calls and left alone, which lets a
    // test report it instead of damaging the heap. A null pointer ends here too.
    if (it == g_platform.live_blocks.end()) {
        Record([=] { return std::string("MemFree(unknown block)"); });
        return;
    }
    Record([=] { return std::string("MemFree(" + it->second + ")"); });
    std::free(block);
    g_platform.live_blocks.erase(it);
}

const char16_t *FakeFolderPath(int32_t folder) {
    Called(kFolderPath);
    if (Recording()) Record([=] { return std::string("FolderPath(" + Number(folder) + ")"); });
    // The same path is given whatever the number; a wrong folder number shows only in the record.
    return kFolder22;
}

void FakeSetKeyHook(KeyHook hook, int32_t add) {
    Called(kSetKeyHook);
    if (Recording())
        Record([=] {
            return std::string("SetKeyHook(" + RoutineName(reinterpret_cast<void *>(hook)) + ", " +
                               Number(add) + ")");
        });
    // There is one place for a hook: adding replaces the one before, and removing clears it
    // whichever hook is named.
    g_platform.hook = add ? hook : nullptr;
}

void FakeRunDeferred(DeferredRoutine routine) {
    Called(kRunDeferred);
    if (Recording())
        Record([=] {
            return std::string("RunDeferred(" + RoutineName(reinterpret_cast<void *>(routine)) +
                               ")");
        });
    // Kept, not run: the routine waits until the test calls RunDeferred, by which time the
    // module's own call has returned. A second request before that replaces the first.
    g_platform.deferred = routine;
}

int32_t FakeFormatWide(char16_t *target, int32_t capacity, const char16_t *format, ...) {
    // With texts switched off the target is not written at all, so a piece keeps what it held,
    // which after Reset is an empty text.
    if (!g_settings.texts) {
        Called(kFormatWide);
        if (Recording())
            Record([=] {
                return std::string("FormatWide(" + Number(capacity) + ", " +
                                   Quoted(Narrow(format)) + ") -> \"\"");
            });
        return 0;
    }
    va_list args;
    va_start(args, format);
    // Formatted whole first, so the record shows what a cut target lost.
    char16_t whole[128];
    int32_t length = Format(whole, int32_t(sizeof whole / sizeof *whole), format, args);
    va_end(args);
    int32_t n = 0;
    // The capacity counts the terminator. With a capacity of 5, "07.wav" is stored as "07.w" and 4
    // is returned, while the record shows the whole name.
    for (; n + 1 < capacity && n < length; ++n) target[n] = whole[n];
    if (capacity > 0) target[n] = 0;
    Called(kFormatWide);
    if (Recording())
        Record([=] {
            return std::string("FormatWide(" + Number(capacity) + ", " + Quoted(Narrow(format)) +
                               ") -> " + Quoted(Narrow(whole)));
        });
    return n;
}

int32_t FakeFileOpen(const char16_t *folder, const char16_t *name, int32_t flags, int32_t mode,
                     int32_t reserved) {
    // Only this one name opens, and only when the test has given a file.
    bool ok = g_platform.config_file.has_value() && Narrow(name) == "Zandelorix.ini";
    Called(kFileOpen);
    if (Recording())
        Record([=] {
            return std::string("FileOpen(" + Quoted(Narrow(folder)) + ", " + Quoted(Narrow(name)) +
                               ", " + Number(flags) + ", " +
                               handset::Hex(static_cast<uint32_t>(mode)) + ", " + Number(reserved) +
                               ") -> " + (ok ? "3" : "-1"));
        });
    if (!ok) return -1;
    // Raised here and lowered in FakeFileClose, so a value other than 0 at the end means that
    // opens and closes did not pair up.
    ++g_platform.open_files;
    return 3;
}

int32_t FakeFileClose(int32_t handle) {
    Called(kFileClose);
    if (Recording()) Record([=] { return std::string("FileClose(" + Number(handle) + ")"); });
    --g_platform.open_files;
    return 0;
}

int32_t FakeFileRead(int32_t handle, void *buffer, uint32_t count) {
    // Needs a config_file; a successful FakeFileOpen has made sure of one.
    const std::string &text = *g_platform.config_file;
    uint32_t n = count < text.size() ? count : static_cast<uint32_t>(text.size());
    int32_t result = static_cast<int32_t>(n);
    // The test can dictate the result to act out a short or failed read. With 4, four bytes are
    // copied and 4 is returned; with -1 nothing is copied and the buffer is all filler. A result
    // above the text's length is returned as it is, though only the text is copied.
    if (g_platform.read_result) {
        result = *g_platform.read_result;
        n = result < 0 ? 0 : static_cast<uint32_t>(result);
        if (n > text.size()) n = static_cast<uint32_t>(text.size());
    }
    std::memcpy(buffer, text.data(), n);
    // Whatever the read leaves untouched holds garbage, as fresh memory does.
    std::memset(static_cast<char *>(buffer) + n, '#', count - n);
    Called(kFileRead);
    if (Recording())
        Record([=] {
            return std::string("FileRead(" + Number(handle) + ", " + Number(count) + ") -> " +
                               Number(result));
        });
    return result;
}

int32_t FakeFileStatus(const char16_t *folder, const char16_t *name, FileStatusRecord *status) {
    Called(kFileStatus);
    if (Recording())
        Record([=] {
            return std::string("FileStatus(" + Quoted(Narrow(folder)) + ", " +
                               Quoted(Narrow(name)) + ")" +
                               (g_platform.status_fails ? " -> -1" : " -> 0"));
        });
    if (g_platform.status_fails) return -1;
    // Filled with a pattern first, so that code reading a field other than size gets nonsense and
    // not a convenient zero.
    std::memset(status, 0xA5, sizeof *status);
    // A size set by the test may disagree with the text, as when a file changes between the two
    // calls.
    status->size = g_platform.status_size ? *g_platform.status_size
                                          : static_cast<uint32_t>(g_platform.config_file->size());
    return 0;
}

std::string TimerOf(const uint16_t *timer) {
    // Shows whether the module passed its own timer, and the value it held at the time of the
    // call, as in "&timer=5".
    return std::string(timer == &resident.timer ? "&timer" : "?") + "=" + Number(*timer);
}

int32_t FakeTimerRestart(uint16_t *timer, int32_t period, TimerRoutine routine, void *user) {
    Called(kTimerRestart);
    if (Recording())
        Record([=] {
            return std::string("TimerRestart(" + TimerOf(timer) + ", " + Number(period) + ", " +
                               RoutineName(reinterpret_cast<void *>(routine)) + ", " +
                               (user ? "user" : "0") + ")");
        });
    // No time passes here and the period is only recorded. Starting and restarting share this one
    // place, so FireTimer runs the routine given last.
    g_platform.timer_routine = routine;
    return 1;
}

int32_t FakeTimerStart(int32_t period, TimerRoutine routine, void *user) {
    Called(kTimerStart);
    if (Recording())
        Record([=] {
            return std::string("TimerStart(" + Number(period) + ", " +
                               RoutineName(reinterpret_cast<void *>(routine)) + ", " +
                               (user ? "user" : "0") + ")");
        });
    g_platform.timer_routine = routine;
    return 0x12345;  // only the low 16 bits are kept
}

void FakeTimerStop(uint16_t *timer) {
    Called(kTimerStop);
    if (Recording()) Record([=] { return std::string("TimerStop(" + TimerOf(timer) + ")"); });
    g_platform.timer_routine = nullptr;
}

void FakeExitRequest143(int32_t value) {
    Called(kExitRequest143);
    if (Recording())
        Record([=] {
            return std::string("ExitRequest143(" + handset::Hex(static_cast<uint32_t>(value)) +
                               ")");
        });
}

void FakeExitRequest178(int32_t value) {
    Called(kExitRequest178);
    if (Recording()) Record([=] { return std::string("ExitRequest178(" + Number(value) + ")"); });
}

char16_t *FakeWideFromText(char16_t *target, const char *text) {
    Called(kWideFromText);
    if (Recording()) Record([=] { return std::string("WideFromText(" + Quoted(text) + ")"); });
    size_t i = 0;
    // Going through unsigned char keeps a byte from 0x80 up as 0x80 to 0xFF; a signed char would
    // be widened to 0xFF80 and above. There is no bound, so the caller must have checked the
    // length.
    for (; text[i]; ++i) target[i] = static_cast<unsigned char>(text[i]);
    target[i] = 0;
    return target;
}

int32_t FakeTextCompare(const char *a, const char *b) {
    Called(kTextCompare);
    if (Recording())
        Record([=] { return std::string("TextCompare(" + Quoted(a) + ", " + Quoted(b) + ")"); });
    // strcmp's sign, without a library call: a bench's names differ early.
    while (*a != '\0' && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the shared end, so equal texts give 0. For "on"
    // and "off" the second characters decide: 'n' less 'f' is 8.
    return int32_t(static_cast<unsigned char>(*a)) - int32_t(static_cast<unsigned char>(*b));
}

void FakeTextFromWide(const char16_t *wide, char *buffer, int32_t bound) {
    Called(kTextFromWide);
    if (Recording())
        Record([=] {
            return std::string("TextFromWide(" + Quoted(Narrow(wide)) + ", " + Number(bound) + ")");
        });
    if (!g_settings.texts) {
        buffer[0] = '\0';
        return;
    }
    int32_t i = 0;
    // The bound includes the terminator and must be at least 1, since the terminator is written in
    // any case.
    for (; i + 1 < bound && wide[i]; ++i) buffer[i] = static_cast<char>(wide[i]);
    buffer[i] = 0;
}

void FakeReadDateTime(int32_t reserved, DateTime *dt) {
    Called(kReadDateTime);
    if (Recording())
        Record([=] {
            return std::string("ReadDateTime(" + Number(reserved) + ", " +
                               std::string(dt == &resident.dt ? "&dt" : "?") + ")");
        });
    *dt = g_platform.clock;
}

char *FakeConfigLookup(const char *text, const char *key, int32_t selector) {
    // How a text is searched is up to the settings. A key that is found yields a fresh block, one
    // byte long even for an empty value, which the caller gives back through MemFree; null is left
    // to mean that the key is missing.
    std::optional<std::string> found = g_settings.lookup(text, key);
    char *value = nullptr;
    if (found) {
        value = static_cast<char *>(NewBlock(found->size() + 1, "value ", key));
        std::memcpy(value, found->c_str(), found->size() + 1);
    }
    Called(kConfigLookup);
    if (Recording())
        Record([=] {
            return std::string("ConfigLookup(" + Quoted(key) + ", " + Number(selector) + ") -> " +
                               (value ? Quoted(value) : "null"));
        });
    return value;
}

void FakePause(int32_t duration) {
    Called(kPause);
    if (Recording()) Record([=] { return std::string("Pause(" + Number(duration) + ")"); });
}

const Book *FakeListItem(const BookList *list, int32_t index) {
    Called(kListItem);
    if (Recording()) Record([=] { return std::string("ListItem(" + Number(index) + ")"); });
    return list->books[index];
}

void FakePlaySound(const char16_t *folder, const char16_t *name) {
    Called(kPlaySound);
    if (Recording())
        Record([=] {
            return std::string("PlaySound(" + Quoted(Narrow(folder)) + ", " + Quoted(Narrow(name)) +
                               ")");
        });
}

int32_t FakeAppCount() {
    Called(kAppCount);
    if (Recording())
        Record([=] { return std::string("AppCount() -> " + Number(int64_t(g_apps.size()))); });
    return static_cast<int32_t>(g_apps.size());
}

// The record stays valid until the next ShowApps, which PressKey and FireTimer run before they
// enter the module.
const Application *FakeAppAt(int32_t index) {
    Called(kAppAt);
    if (Recording()) Record([=] { return std::string("AppAt(" + Number(index) + ")"); });
    return &g_apps[static_cast<size_t>(index)].app;
}

// Both mute fields are answered from the same setting; the record tells by address which of them
// was asked for.
int32_t FakeSilentModeQuery(int32_t a, int32_t b, uint8_t *silent) {
    Called(kSilentModeQuery);
    if (Recording())
        Record([=] {
            return std::string("SilentModeQuery(" + Number(a) + ", " + Number(b) + ", " +
                               (silent == &resident.mute1   ? "&mute1"
                                : silent == &resident.mute2 ? "&mute2"
                                                            : "?") +
                               ")");
        });
    *silent = g_platform.silent;
    return 0;
}

// FillTable names the signature itself, so a routine of another type already fails to convert at
// the argument. The cast inside would accept any function pointer and hide the mismatch.
template <typename Signature>
Service AsService(Signature routine) {
    return reinterpret_cast<Service>(routine);
}

// One entry per service of the list: Fake<Name>, which must be there and
// have the list's signature, or this does not build.
void FillTable() {
    for (Service &entry : g_table) entry = nullptr;
#define ZX_FAKE_ENTRY(number, Name, Result, Parameters) \
    g_table[k##Name] = AsService<sig::Name>(Fake##Name);
    ZANDELORIX_SERVICES(ZX_FAKE_ENTRY)
#undef ZX_FAKE_ENTRY
}

}  // namespace

std::optional<std::string> PlainLookup(std::string_view text, std::string_view key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // The key must open the line, one character after it is skipped whatever it is, and at
        // least one more must follow. "[DelayTime] 50" has 14 characters and the key 11, so the
        // value starts at 12 and is "50". A line with no value is passed over and the search goes
        // on.
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() + 1) {
            return std::string(line.substr(key.size() + 1));
        }
        pos = end + 1;
    }
    return std::nullopt;
}

Platform &platform() { return g_platform; }

int32_t ConstantValue(PlatformConstantSlot slot) {
    // Every slot gets a different value, so a mix-up of two slots shows: slot 0 gives 0x9E370000
    // and slot 2 gives 0x9E370202.
    return static_cast<int32_t>(0x9E370000u + 0x101u * slot);
}

void Reset(const Settings &settings) {
    // Must come before g_platform is replaced, because live_blocks is the only list of these
    // blocks.
    for (auto &[block, what] : g_platform.live_blocks) std::free(block);
    g_platform = Platform{};
    g_settings = settings;
    g_counts.fill(0);
    g_apps.clear();
    // Settings the configuration does not give are left untouched by the module, so their zero
    // comes from here.
    std::memset(static_cast<void *>(&resident), 0, sizeof resident);
    FillTable();
    zandelorix_module.services = g_table;
    for (uint32_t i = 0; i < kPlatformConstantCount; ++i) {
        platform_constants[i].value = ConstantValue(static_cast<PlatformConstantSlot>(i));
    }
}

void SetClock(int hour, int minute, int second) {
    g_platform.clock.hour = static_cast<uint8_t>(hour);
    g_platform.clock.minute = static_cast<uint8_t>(minute);
    g_platform.clock.second = static_cast<uint8_t>(second);
}

void ShowApps() {
    g_apps.clear();
    for (const App &source : g_platform.apps) {
        AppStorage &s = g_apps.emplace_back();
        // The name is complete before its c_str() is taken below; changing it later could leave
        // the app with a dangling pointer.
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
        // Taken only after the last push_back, since a growing vector moves its array.
        s.list.books = s.book_refs.data();
        s.app.book_list = &s.list;
        s.app.name = s.name.c_str();
    }
}

int32_t PressKey(int32_t key, int32_t mode, int32_t second_value) {
    // Rebuilt on each press, so what the test changed in platform().apps since the last one is
    // seen.
    ShowApps();
    if (g_platform.hook == nullptr) return 0;
    // The hook takes the second value before the mode, the other way round from this function.
    // Without a hook the result is 0 as well.
    return g_platform.hook(key, second_value, mode);
}

void FireTimer() {
    ShowApps();
    // The routine gets a timer that is not the module's own and a user pointer that must not be
    // followed, so code that used either argument would stand out, for instance as "?" in the
    // records. The routine stays set, and each further call fires it again until the timer is
    // stopped.
    static uint16_t foreign_timer = 0xBEEF;
    if (g_platform.timer_routine) {
        g_platform.timer_routine(&foreign_timer, reinterpret_cast<void *>(0x77));
    }
}

void RunDeferred() {
    DeferredRoutine routine = g_platform.deferred;
    // Cleared before the routine runs, so that a new request made by the routine itself is kept
    // for the next call.
    g_platform.deferred = nullptr;
    if (routine) routine();
}

uint64_t Calls(ServiceNumber number) { return g_counts[number]; }

uint64_t AllCalls() {
    uint64_t all = 0;
    for (uint64_t count : g_counts) all += count;
    return all;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const std::string &call : g_platform.calls)
        names.push_back(call.substr(0, call.find('(')));
    return names;
}

std::vector<std::string> CallsStartingWith(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &call : g_platform.calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
}

// Forgets the calls but keeps the hook, the timer, the live blocks and the module's state, so a
// test can look at one step of a longer run.
void ClearCalls() {
    g_platform.calls.clear();
    g_counts.fill(0);
}

}  // namespace fake
