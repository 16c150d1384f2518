#include "bench/bench_platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/constants.h"
#include "platform/services.h"
#include "handset/services/config_lookup.h"

using namespace zandelorix;

// The module image's first byte, which the link provides on a handset.
extern "C" char ELF_BEGIN[16];
char ELF_BEGIN[16];

namespace bench {
namespace {

uint64_t g_calls = 0, g_plays = 0, g_pauses = 0;
Service g_table[kServiceTableSize];
DateTime g_clock{2024, 6, 1, 10, 1, 7, 0};
std::optional<std::string> g_config;
const char16_t kFolder[] = u"/bench";

// The application list's records, kept where the module can read them.
struct AppStorage {
    std::u16string name;
    BookItems items{0, 3};
    BookContent content{0, &items};
    std::vector<Book> books;
    std::vector<const Book *> book_refs;
    BookList list{};
    Application app{};
};
std::deque<AppStorage> g_apps;

void Count() { ++g_calls; }

// --- The services ---------------------------------------------------------

void *MemAllocService(uint32_t size) {
    Count();
    return std::malloc(size == 0 ? 1 : size);
}
void MemFreeService(void *block) {
    Count();
    std::free(block);
}
const char16_t *FolderPathService(int32_t) {
    Count();
    return kFolder;
}
void SetKeyHookService(KeyHook, int32_t) { Count(); }
void RunDeferredService(DeferredRoutine) { Count(); }
int32_t FormatWideService(char16_t *, int32_t, const char16_t *, ...) {
    Count();
    return 0;
}
int32_t FileOpenService(const char16_t *, const char16_t *, int32_t, int32_t, int32_t) {
    Count();
    return g_config ? 1 : -1;
}
int32_t FileCloseService(int32_t) {
    Count();
    return 0;
}
int32_t FileReadService(int32_t, void *buffer, uint32_t count) {
    Count();
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, g_config->size()));
    std::memcpy(buffer, g_config->data(), n);
    return static_cast<int32_t>(n);
}
int32_t FileStatusService(const char16_t *, const char16_t *, FileStatusRecord *status) {
    Count();
    if (!g_config) return -1;
    status->size = static_cast<uint32_t>(g_config->size());
    return 0;
}
int32_t TimerRestartService(uint16_t *, int32_t, TimerRoutine, void *) {
    Count();
    return 0;
}
int32_t TimerStartService(int32_t, TimerRoutine, void *) {
    Count();
    return 1;
}
void TimerStopService(uint16_t *) { Count(); }
void ExitRequestService(int32_t) { Count(); }
char16_t *WideFromTextService(char16_t *target, const char *text) {
    Count();
    char16_t *out = target;
    while ((*out++ = static_cast<unsigned char>(*text++)) != 0) {
    }
    return target;
}
int32_t TextCompareService(const char *, const char *) {
    Count();
    return 1;  // no application of the list is the camera
}
void TextFromWideService(const char16_t *, char *buffer, int32_t) {
    Count();
    buffer[0] = '\0';
}
void ReadDateTimeService(int32_t, DateTime *dt) {
    Count();
    *dt = g_clock;
}
// The handset's lookup, its value in a block of its own as the handset
// gives it.
char *ConfigLookupService(const char *text, const char *key, int32_t) {
    Count();
    std::optional<std::string> value = handset::ConfigLookup(text, key);
    if (!value) return nullptr;
    char *block = static_cast<char *>(std::malloc(value->size() + 1));
    std::memcpy(block, value->c_str(), value->size() + 1);
    return block;
}
void PauseService(int32_t) {
    Count();
    ++g_pauses;
}
const Book *ListItemService(const BookList *list, int32_t index) {
    Count();
    return list->books[index];
}
void PlaySoundService(const char16_t *, const char16_t *) {
    Count();
    ++g_plays;
}
int32_t AppCountService() {
    Count();
    return static_cast<int32_t>(g_apps.size());
}
const Application *AppAtService(int32_t index) {
    Count();
    return &g_apps[static_cast<size_t>(index)].app;
}
int32_t SilentModeQueryService(int32_t, int32_t, uint8_t *silent) {
    Count();
    *silent = 0;
    return 0;
}
void UnknownService() { Count(); }

template <typename Signature>
Service AsService(Signature routine) {
    return reinterpret_cast<Service>(routine);
}

void FillTable() {
    for (Service &entry : g_table) entry = UnknownService;
    g_table[kMemAlloc] = AsService(MemAllocService);
    g_table[kMemFree] = AsService(MemFreeService);
    g_table[kFolderPath] = AsService(FolderPathService);
    g_table[kSetKeyHook] = AsService(SetKeyHookService);
    g_table[kRunDeferred] = AsService(RunDeferredService);
    g_table[kFormatWide] = AsService(FormatWideService);
    g_table[kFileOpen] = AsService(FileOpenService);
    g_table[kFileClose] = AsService(FileCloseService);
    g_table[kFileRead] = AsService(FileReadService);
    g_table[kFileStatus] = AsService(FileStatusService);
    g_table[kTimerRestart] = AsService(TimerRestartService);
    g_table[kTimerStart] = AsService(TimerStartService);
    g_table[kTimerStop] = AsService(TimerStopService);
    g_table[kExitRequest143] = AsService(ExitRequestService);
    g_table[kExitRequest178] = AsService(ExitRequestService);
    g_table[kWideFromText] = AsService(WideFromTextService);
    g_table[kTextCompare] = AsService(TextCompareService);
    g_table[kTextFromWide] = AsService(TextFromWideService);
    g_table[kReadDateTime] = AsService(ReadDateTimeService);
    g_table[kConfigLookup] = AsService(ConfigLookupService);
    g_table[kPause] = AsService(PauseService);
    g_table[kListItem] = AsService(ListItemService);
    g_table[kPlaySound] = AsService(PlaySoundService);
    g_table[kAppCount] = AsService(AppCountService);
    g_table[kAppAt] = AsService(AppAtService);
    g_table[kSilentModeQuery] = AsService(SilentModeQueryService);
}

}  // namespace

uint64_t ServiceCalls() { return g_calls; }
uint64_t PlaySoundCalls() { return g_plays; }
uint64_t PauseCalls() { return g_pauses; }
void ResetServiceCalls() { g_calls = g_plays = g_pauses = 0; }

void InstallPlatform() {
    std::memset(static_cast<void *>(&resident), 0, sizeof resident);
    FillTable();
    zandelorix_module.services = g_table;
    // Constant values apart from their numbers, as a platform has them.
    for (uint32_t i = 0; i < kPlatformConstantCount; ++i) {
        platform_constants[i].value = static_cast<int32_t>(0x1000 + i);
    }
    ResetServiceCalls();
}

void SetClock(int hour, int minute, int second) {
    g_clock.hour = static_cast<uint8_t>(hour);
    g_clock.minute = static_cast<uint8_t>(minute);
    g_clock.second = static_cast<uint8_t>(second);
}

void SetApplications(int apps, int books) {
    g_apps.clear();
    for (int i = 0; i < apps; ++i) {
        AppStorage &app = g_apps.emplace_back();
        app.name = i == apps - 1 ? u"IdleScreen" : u"Application" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        app.books.resize(static_cast<size_t>(books));
        for (Book &book : app.books) book.content = &app.content;
        for (const Book &book : app.books) app.book_refs.push_back(&book);
        app.list.count = static_cast<uint16_t>(books);
        app.list.books = app.book_refs.data();
        app.app.book_list = &app.list;
        app.app.name = app.name.c_str();
    }
}

void SetConfigFile(const std::string &text) { g_config = text; }

void ApplyBundledSettings(bool camera_check) {
    resident.AutoPlayTime = 15;
    resident.DelayTime = 120;
    resident.CheckNoSoundAutoPlay = 1;
    resident.CheckNoSound = 1;
    resident.CheckCameraBook = camera_check ? 1 : 0;
    const char16_t extension[] = u"wav";
    std::memcpy(resident.SoundsExtention, extension, sizeof extension);
    const char16_t path[] = u"voices/ru";
    std::memcpy(resident.SoundPath, path, sizeof path);
}

void SetCombinations(bool shared_key) {
    resident.PlayKey = kPlayKey;
    resident.PlayKeyMode = kShortPress;
    resident.ExitKey = shared_key ? kPlayKey : kExitKey;
    resident.ExitKeyMode = kLongPress;
}

}  // namespace bench
