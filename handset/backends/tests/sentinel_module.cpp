// A module that calls each of the handset's services from main with the
// values of sentinels.h, and passes every result on to a later call (most
// to Pause), so the handset's trace shows what arrived and what came back.
// Built for the host and for the handset's ARM CPU with the module's flags.
#include "handset/backends/tests/sentinels.h"
#include "platform/services.h"

namespace probe {

using namespace zandelorix;
using sentinel::Value;

// Routines of its own, so each routine argument is told by its name; each
// does something else, so that no two are folded into one.
int32_t called;
int32_t ProbeKeyHook(int32_t, int32_t, int32_t) { return called = 1; }
void ProbeDeferred() { called = 2; }
void ProbeTimerRestarted(uint16_t *, void *) { called = 3; }
void ProbeTimerStarted(uint16_t *, void *) { called = 4; }

uint16_t restart_timer = sentinel::TimerId(0x128);
uint16_t stop_timer = sentinel::TimerId(0x12a);
char16_t formatted[sentinel::kFormatCapacity];
char16_t widened[sizeof SENTINEL_WIDE_SOURCE];
char narrowed[16];
FileStatusRecord status;
DateTime now;
uint8_t silent = 7;

void *Pointer(int32_t value) { return reinterpret_cast<void *>(uintptr_t(uint32_t(value))); }

void Report(int32_t value) { Pause(value); }

void Memory(char *&block) {
    block = static_cast<char *>(MemAlloc(sentinel::kBlockBytes));
    Report(MemAlloc(uint32_t(Value(0x103, 1))) == nullptr ? 0 : 1);
    MemFree(Pointer(Value(0x104, 1)));
}

void Files(const char16_t *folder22, char *block) {
    Report(FileOpen(u"" SENTINEL_OPEN_FOLDER, u"" SENTINEL_OPEN_NAME, Value(0x116, 3),
                    Value(0x116, 4), Value(0x116, 5)));
    Report(FileClose(Value(0x117, 1)));
    Report(FileRead(Value(0x118, 1), block, sentinel::kReadCount));
    int32_t handle = FileOpen(folder22, u"" SENTINEL_CONFIG_NAME, 1, 0x180, 0);
    int32_t got = FileRead(handle, block, sentinel::kReadCount);
    Report(got);
    block[got > 0 ? got : 0] = '\0';
    Report(FileClose(handle));
    Report(FileStatus(folder22, u"" SENTINEL_CONFIG_NAME, &status));
    Report(int32_t(status.size));
}

void Timers() {
    SetKeyHook(ProbeKeyHook, Value(0x107, 2));
    RunDeferred(ProbeDeferred);
    Report(TimerRestart(&restart_timer, Value(0x128, 2), ProbeTimerRestarted,
                        Pointer(Value(0x128, 4))));
    Report(TimerStart(Value(0x129, 1), ProbeTimerStarted, Pointer(Value(0x129, 3))));
    TimerStop(&stop_timer);
    ExitRequest143(Value(0x143, 1));
    ExitRequest178(Value(0x178, 1));
}

void Texts(char *block) {
    Report(FormatWide(formatted, sentinel::kFormatCapacity, u"" SENTINEL_FORMAT, Value(0x115, 4),
                      u"" SENTINEL_FORMAT_TEXT));
    char16_t *wide = WideFromText(widened, SENTINEL_WIDE_SOURCE);
    PlaySound(u"" SENTINEL_SOUND_FOLDER, wide);
    PlaySound(formatted, widened);
    Report(TextCompare(SENTINEL_COMPARE_A, SENTINEL_COMPARE_B));
    TextFromWide(u"" SENTINEL_NARROW_SOURCE, narrowed, sentinel::kTextBound);
    Report(TextCompare(narrowed, SENTINEL_NARROWED));
    char *value = ConfigLookup(block, SENTINEL_KEY, Value(0x175, 3));
    Report(TextCompare(value, SENTINEL_VALUE));
    MemFree(value);
    MemFree(block);
}

void Platform() {
    ReadDateTime(Value(0x16e, 1), &now);
    Report(now.hour * 10000 + now.minute * 100 + now.second);
    Pause(Value(0x185, 1));
    int32_t count = AppCount();
    Report(count);
    Report(AppAt(Value(0x1f4, 1)) == nullptr ? 0 : 1);
    const Application *last = AppAt(count - 1);
    Report(ListItem(last->book_list, Value(0x1ad, 2)) == nullptr ? 0 : 1);
    Report(ListItem(last->book_list, 0)->content->items->item_count);
    TextFromWide(last->name, narrowed, sizeof narrowed);
    Report(TextCompare(narrowed, "CameraBook"));
    Report(SilentModeQuery(Value(0x201, 1), Value(0x201, 2), &silent));
    Report(silent);
}

int32_t ProbeMain() {
    Report(int32_t(FolderPath(Value(0x105, 1))[0]));
    const char16_t *folder22 = FolderPath(22);
    char *block = nullptr;
    Memory(block);
    Files(folder22, block);
    Timers();
    Texts(block);
    Platform();
    return Value(0x8000, 1);
}

}  // namespace probe

__attribute__((visibility("default"))) zandelorix::ModuleHeader zandelorix_module = {
    {'Z', 'X', 'M', 'O', 'D', 'U', 'L', '1'},
    zandelorix::kContractVersion,
    zandelorix::kServiceTableSize,
    "sentinel module",
    probe::ProbeMain,
    nullptr,
    nullptr,
    0,
};

extern "C" zandelorix::ModuleHeader zandelorix_module_self
    __attribute__((alias("zandelorix_module")));
