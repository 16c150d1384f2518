#include "handset/backends/arm/arm_module.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/services.h"
#include "handset/services/key_names.h"

namespace handset::arm {

namespace zx = zandelorix;

namespace {

// The 32-bit layout of the records the module reads, as the handset's CPU
// lays them out (platform/records.h proves these offsets on that CPU).
constexpr uint32_t kApplicationBytes = 8;   // book list @0, name @4
constexpr uint32_t kBookListBytes = 8;      // field @0, count @2, books @4
constexpr uint32_t kBookBytes = 24;         // fields @0..19, content @20
constexpr uint32_t kBookContentBytes = 8;   // word @0, items @4
constexpr uint32_t kBookItemsBytes = 4;     // field @0, item count @2
constexpr uint32_t kMaxBooks = 256;
// Larger buffers than this are a fault of the module, not a request.
constexpr uint32_t kMaxBufferBytes = 1u << 24;

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &file, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void DefaultFault(Handset &handset, const std::string &message) {
    handset.trace().Line(handset.Now(), "fault: " + message);
    handset.trace().Flush();
    std::fprintf(stderr, "handset: the module crashed: %s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// The arguments after the format of a FormatWide call: r3, then the stack.
class EmulatedFormatArguments : public FormatArguments {
public:
    EmulatedFormatArguments(EmulatedCpu &cpu, uint32_t first) : cpu_(cpu), next_(first) {}
    int32_t NextInteger() override { return int32_t(cpu_.Argument(next_++)); }
    std::string NextText() override {
        uint32_t address = cpu_.Argument(next_++);
        if (address == 0) return {};
        auto text = cpu_.ReadText(address, kMaxTextRead);
        if (!text) cpu_.Stop("FormatWide: a %s argument at " + Hex(address) + " is no text");
        return text.value_or("");
    }
    std::u16string NextWide() override {
        uint32_t address = cpu_.Argument(next_++);
        if (address == 0) return {};
        auto wide = cpu_.ReadWide(address, kMaxTextRead);
        if (!wide) cpu_.Stop("FormatWide: a %ls argument at " + Hex(address) + " is no text");
        return wide.value_or(u"");
    }

private:
    EmulatedCpu &cpu_;
    uint32_t next_;
};

}  // namespace

bool IsArmImageFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> start(20);
    if (!in.read(reinterpret_cast<char *>(start.data()), std::streamsize(start.size()))) {
        return false;
    }
    return LooksLikeArmImage(start);
}

std::unique_ptr<ArmModule> ArmModule::Load(const std::string &path, Handset &handset,
                                           std::string &error) {
    std::vector<uint8_t> file;
    if (!ReadFile(path, file, error)) return nullptr;
    std::unique_ptr<ArmModule> module(new ArmModule(handset));
    std::string why;
    if (!module->machine_.Load(file, why)) {
        error = path + " is no Zandelorix module for the handset's ARM CPU: " + why;
        return nullptr;
    }
    ArmMachine &machine = module->machine_;
    for (const auto &[value, symbol] : machine.image().function_symbols) {
        module->routine_names_[value] = RoutineShortName(symbol);
    }
    for (uint32_t slot = 0; slot < machine.constant_count(); ++slot) {
        int32_t number = machine.ConstantNumber(slot);
        if (auto value = PlatformConstantValue(number)) {
            machine.SetConstantValue(slot, *value);
        } else {
            handset.trace().Line(handset.Now(), "warning: the module names platform constant " +
                                                    std::to_string(number) +
                                                    ", which this handset does not have");
        }
    }
    auto scratch = machine.AllocateRecord(4);
    if (!scratch) {
        error = "no room for the handset's records";
        return nullptr;
    }
    module->timer_scratch_ = *scratch;
    ArmModule *self = module.get();
    machine.cpu().SetTrapHandler([self](uint32_t number) { self->Serve(number); });
    module->on_fault_ = [&handset](const std::string &message) {
        DefaultFault(handset, message);
    };
    handset.AttachModule(self);
    return module;
}

ArmModule::~ArmModule() { Unload(); }

// --- Calls into the module ------------------------------------------------

void ArmModule::Fault(const std::string &message) {
    if (on_fault_) on_fault_(message);
}

uint32_t ArmModule::Run(const char *what, uint32_t routine,
                        const std::vector<uint32_t> &args) {
    running_ = what;
    EmulatedCpu::Outcome outcome = machine_.Call(routine, args);
    if (!outcome.ok) {
        Fault(std::string(what) + " (" + RoutineName(routine) + "): " + outcome.fault);
        return 0;
    }
    return outcome.result;
}

int32_t ArmModule::CallMain() { return int32_t(Run("main", machine_.entry(), {})); }

int32_t ArmModule::CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                               int32_t mode) {
    return int32_t(Run("key hook", uint32_t(hook),
                       {uint32_t(key), uint32_t(second_value), uint32_t(mode)}));
}

// The routine gets the address of a copy of the timer's identity, as a
// native routine gets the address of one on the handset's stack.
void ArmModule::CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) {
    machine_.cpu().Write(timer_scratch_, &timer, sizeof timer);
    Run("timer routine", uint32_t(routine), {timer_scratch_, uint32_t(user)});
}

void ArmModule::CallDeferred(ModuleAddress routine) {
    Run("deferred routine", uint32_t(routine), {});
}

std::string ArmModule::RoutineName(ModuleAddress routine) const {
    return NameAtOffset(routine_names_, routine - machine_.base());
}

bool ArmModule::IsInImage(ModuleAddress address) const {
    return !unloaded_ && machine_.InImage(address);
}

void ArmModule::Unload() {
    if (unloaded_) return;
    machine_.ReleaseImage();
    unloaded_ = true;
    handset_.AttachModule(nullptr);
}

// --- Arguments --------------------------------------------------------------

uint32_t ArmModule::Arg(uint32_t n) { return machine_.cpu().Argument(n); }

std::optional<std::string> ArmModule::TextArg(uint32_t address) {
    if (address == 0) return std::nullopt;
    auto text = machine_.cpu().ReadText(address, kMaxTextRead);
    if (!text) machine_.cpu().Stop("a text argument at " + Hex(address) + " is not in memory");
    return text.value_or("");
}

std::optional<std::u16string> ArmModule::WideArg(uint32_t address) {
    if (address == 0) return std::nullopt;
    auto wide = machine_.cpu().ReadWide(address, kMaxTextRead);
    if (!wide) machine_.cpu().Stop("a wide text argument at " + Hex(address) + " is not in memory");
    return wide.value_or(u"");
}

template <typename Text>
auto *PointerTo(const std::optional<Text> &text) {
    return text ? text->c_str() : nullptr;
}

// The Handset's block behind an emulated block, its content brought up to
// date from emulated memory.
ArmModule::Mirror *ArmModule::MirrorAt(uint32_t address) {
    auto it = mirrors_.find(address);
    if (it == mirrors_.end()) return nullptr;
    machine_.cpu().Read(address, it->second.host, it->second.size);
    return &it->second;
}

// An emulated copy of a block the Handset made; 0 when the heap is full.
uint32_t ArmModule::MirrorHostBlock(void *host, uint32_t size) {
    auto block = machine_.heap().Allocate(size);
    if (!block) return 0;
    machine_.cpu().Write(*block, host, size);
    mirrors_[*block] = Mirror{host, size};
    return *block;
}

uint16_t ArmModule::TimerIdAt(uint32_t address) {
    uint16_t id = 0;
    if (address != 0 && !machine_.cpu().Read(address, &id, sizeof id)) {
        machine_.cpu().Stop("the timer identity at " + Hex(address) + " is not in memory");
    }
    return id;
}

// --- The services -----------------------------------------------------------

void ArmModule::Serve(uint32_t number) {
    EmulatedCpu &cpu = machine_.cpu();
    auto result = [&cpu](uint32_t value) { cpu.SetResult(value); };
    switch (number) {
        case zx::kMemAlloc: MemAlloc(); break;
        case zx::kMemFree: MemFree(); break;
        case zx::kFolderPath: result(WideRecord(handset_.FolderPath(int32_t(Arg(0))))); break;
        case zx::kSetKeyHook: handset_.SetKeyHook(Arg(0), int32_t(Arg(1))); break;
        case zx::kRunDeferred: handset_.RunDeferred(Arg(0)); break;
        case zx::kFormatWide: FormatWide(); break;
        case zx::kFileOpen: FileOpen(); break;
        case zx::kFileClose: result(uint32_t(handset_.FileClose(int32_t(Arg(0))))); break;
        case zx::kFileRead: FileRead(); break;
        case zx::kFileStatus: FileStatus(); break;
        case zx::kTimerRestart:
            result(uint32_t(handset_.TimerRestart(TimerIdAt(Arg(0)), int32_t(Arg(1)),
                                                  Arg(2), Arg(4))));
            break;
        case zx::kTimerStart:
            result(uint32_t(handset_.TimerStart(int32_t(Arg(0)), Arg(1), Arg(2))));
            break;
        case zx::kTimerStop: handset_.TimerStop(TimerIdAt(Arg(0))); break;
        case zx::kExitRequest143:
        case zx::kExitRequest178: handset_.ExitRequest(number, int32_t(Arg(0))); break;
        case zx::kWideFromText: WideFromText(); break;
        case zx::kTextCompare: TextCompare(); break;
        case zx::kTextFromWide: TextFromWide(); break;
        case zx::kReadDateTime: ReadDateTime(); break;
        case zx::kConfigLookup: ConfigLookup(); break;
        case zx::kPause: handset_.Pause(int32_t(Arg(0))); break;
        case zx::kListItem: ListItem(); break;
        case zx::kPlaySound: PlaySound(); break;
        case zx::kAppCount: result(uint32_t(handset_.AppCount())); break;
        case zx::kAppAt: {
            int32_t index = int32_t(Arg(0));
            result(AppRecord(index, handset_.AppAt(index)));
            break;
        }
        case zx::kSilentModeQuery: SilentModeQuery(); break;
        default:
            // As the native table does for a number it has no service for.
            handset_.trace().Service(handset_.Now(), number, "(no such service)");
            result(0);
            break;
    }
}

void ArmModule::MemAlloc() {
    uint32_t size = Arg(0);
    void *host = handset_.MemAlloc(size);
    uint32_t block = 0;
    if (host != nullptr) {
        block = MirrorHostBlock(host, size);
        if (block == 0) handset_.MemFree(host);  // the emulated heap is full
    }
    machine_.cpu().SetResult(block);
}

// Besides blocks, the release routine: the Handset decides (the address
// lies in the image) and marks the module released; the block is then
// freed and unmapped here, before the trap returns to whoever called it.
void ArmModule::MemFree() {
    uint32_t address = Arg(0);
    auto it = mirrors_.find(address);
    if (it != mirrors_.end()) {
        void *host = it->second.host;
        mirrors_.erase(it);
        machine_.heap().Free(address);
        handset_.MemFree(host);
        return;
    }
    bool was_released = handset_.Released();
    handset_.MemFree(reinterpret_cast<void *>(uintptr_t{address}));
    if (was_released || !handset_.Released()) return;
    std::string violation = machine_.ReleaseImageFromTrap();
    released_cleanly_ = violation.empty();
    if (!violation.empty()) machine_.cpu().Stop(violation);
}

void ArmModule::FormatWide() {
    EmulatedCpu &cpu = machine_.cpu();
    uint32_t target = Arg(0);
    int32_t capacity = int32_t(Arg(1));
    auto format = WideArg(Arg(2));
    std::vector<char16_t> buffer(std::clamp<int64_t>(capacity, 1, kMaxBufferBytes / 2));
    int32_t bounded = std::min<int32_t>(capacity, int32_t(buffer.size()));
    EmulatedFormatArguments args(cpu, 3);
    std::u16string format_text = format.value_or(u"");
    int32_t written = handset_.FormatWide(target ? buffer.data() : nullptr, bounded,
                                          format ? format_text.c_str() : nullptr, args);
    if (target != 0 && bounded > 0) {
        uint32_t units = uint32_t(std::min<int64_t>(int64_t(written) + 1, bounded));
        if (!cpu.Write(target, buffer.data(), 2 * units)) {
            cpu.Stop("FormatWide: the target at " + Hex(target) + " is not in memory");
        }
    }
    cpu.SetResult(uint32_t(written));
}

void ArmModule::FileOpen() {
    auto folder = WideArg(Arg(0));
    auto name = WideArg(Arg(1));
    machine_.cpu().SetResult(uint32_t(handset_.FileOpen(
        PointerTo(folder), PointerTo(name), int32_t(Arg(2)), int32_t(Arg(3)),
        int32_t(Arg(4)))));
}

// Into the Handset's own block when the buffer is one (so the trace names
// it), else through a copy.
void ArmModule::FileRead() {
    EmulatedCpu &cpu = machine_.cpu();
    int32_t handle = int32_t(Arg(0));
    uint32_t buffer = Arg(1), count = Arg(2);
    Mirror *mirror = MirrorAt(buffer);
    if (mirror != nullptr && count <= mirror->size) {
        int32_t got = handset_.FileRead(handle, mirror->host, count);
        cpu.Write(buffer, mirror->host, mirror->size);
        cpu.SetResult(uint32_t(got));
        return;
    }
    if (buffer != 0 && count != 0 && (count > kMaxBufferBytes || !cpu.Translate(buffer, count))) {
        cpu.Stop("FileRead: the buffer at " + Hex(buffer) + " does not hold " +
                 std::to_string(count) + " bytes");
        return;
    }
    std::vector<uint8_t> copy(std::max<uint32_t>(count, 1));
    int32_t got = handset_.FileRead(handle, buffer ? copy.data() : nullptr, count);
    if (got > 0) cpu.Write(buffer, copy.data(), uint32_t(got));
    cpu.SetResult(uint32_t(got));
}

void ArmModule::FileStatus() {
    EmulatedCpu &cpu = machine_.cpu();
    auto folder = WideArg(Arg(0));
    auto name = WideArg(Arg(1));
    uint32_t record = Arg(2);
    zx::FileStatusRecord status{};
    if (record != 0 && !cpu.Read(record, &status, sizeof status)) {
        cpu.Stop("FileStatus: the status record at " + Hex(record) + " is not in memory");
        return;
    }
    int32_t outcome = handset_.FileStatus(PointerTo(folder), PointerTo(name),
                                          record ? &status : nullptr);
    if (record != 0) cpu.Write(record, &status, sizeof status);
    cpu.SetResult(uint32_t(outcome));
}

void ArmModule::WideFromText() {
    EmulatedCpu &cpu = machine_.cpu();
    uint32_t target = Arg(0);
    auto text = TextArg(Arg(1));
    std::vector<char16_t> wide(text ? text->size() + 1 : 1);
    char16_t *made = handset_.WideFromText(target ? wide.data() : nullptr, PointerTo(text));
    if (target != 0 && !cpu.Write(target, wide.data(), uint32_t(2 * wide.size()))) {
        cpu.Stop("WideFromText: the target at " + Hex(target) + " is not in memory");
    }
    cpu.SetResult(made != nullptr ? target : 0);
}

void ArmModule::TextCompare() {
    auto a = TextArg(Arg(0));
    auto b = TextArg(Arg(1));
    machine_.cpu().SetResult(uint32_t(handset_.TextCompare(PointerTo(a), PointerTo(b))));
}

void ArmModule::TextFromWide() {
    EmulatedCpu &cpu = machine_.cpu();
    auto wide = WideArg(Arg(0));
    uint32_t buffer = Arg(1);
    int32_t bound = int32_t(Arg(2));
    // The service writes at most min(length, bound - 1) bytes and the
    // terminator.
    size_t length = wide ? wide->size() : 0;
    size_t room = bound > 0 ? std::min<size_t>(size_t(bound), length + 1) : 1;
    std::vector<char> bytes(room, '\0');
    handset_.TextFromWide(PointerTo(wide), buffer ? bytes.data() : nullptr, bound);
    if (buffer != 0 && bound > 0 && !cpu.Write(buffer, bytes.data(), uint32_t(room))) {
        cpu.Stop("TextFromWide: the buffer at " + Hex(buffer) + " is not in memory");
    }
}

void ArmModule::ReadDateTime() {
    EmulatedCpu &cpu = machine_.cpu();
    uint32_t record = Arg(1);
    zx::DateTime dt{};
    handset_.ReadDateTime(int32_t(Arg(0)), record ? &dt : nullptr);
    if (record != 0 && !cpu.Write(record, &dt, sizeof dt)) {
        cpu.Stop("ReadDateTime: the record at " + Hex(record) + " is not in memory");
    }
}

void ArmModule::ConfigLookup() {
    EmulatedCpu &cpu = machine_.cpu();
    uint32_t text_address = Arg(0);
    auto key = TextArg(Arg(1));
    int32_t selector = int32_t(Arg(2));
    // The configuration text is the module's block: hand over the
    // Handset's own, so the trace names it.
    Mirror *mirror = MirrorAt(text_address);
    std::optional<std::string> copy;
    const char *text = nullptr;
    if (mirror != nullptr && std::memchr(mirror->host, 0, mirror->size) != nullptr) {
        text = static_cast<const char *>(mirror->host);
    } else {
        copy = TextArg(text_address);
        text = PointerTo(copy);
    }
    char *value = handset_.ConfigLookup(text, PointerTo(key), selector);
    uint32_t block = 0;
    if (value != nullptr) {
        block = MirrorHostBlock(value, uint32_t(std::strlen(value) + 1));
        if (block == 0) handset_.MemFree(value);
    }
    cpu.SetResult(block);
}

void ArmModule::PlaySound() {
    auto folder = WideArg(Arg(0));
    auto name = WideArg(Arg(1));
    handset_.PlaySound(PointerTo(folder), PointerTo(name));
}

void ArmModule::SilentModeQuery() {
    EmulatedCpu &cpu = machine_.cpu();
    uint32_t byte_address = Arg(2);
    uint8_t silent = 0;
    if (byte_address != 0) cpu.Read(byte_address, &silent, 1);
    int32_t outcome = handset_.SilentModeQuery(int32_t(Arg(0)), int32_t(Arg(1)),
                                               byte_address ? &silent : nullptr);
    if (byte_address != 0 && !cpu.Write(byte_address, &silent, 1)) {
        cpu.Stop("SilentModeQuery: the byte at " + Hex(byte_address) + " is not in memory");
    }
    cpu.SetResult(uint32_t(outcome));
}

// --- Records in emulated memory ----------------------------------------------

// Wide texts the handset gives (folder paths, application names), one copy
// for each distinct text.
uint32_t ArmModule::WideRecord(const char16_t *wide) {
    if (wide == nullptr) return 0;
    std::u16string text = ReadWide(wide);
    auto it = wide_records_.find(text);
    if (it != wide_records_.end()) return it->second;
    auto record = machine_.AllocateRecord(uint32_t(2 * (text.size() + 1)));
    if (!record) {
        machine_.cpu().Stop("the handset's record memory is full");
        return 0;
    }
    machine_.cpu().Write(*record, text.c_str(), uint32_t(2 * (text.size() + 1)));
    wide_records_[text] = *record;
    return *record;
}

// Application `index` in its slot, written afresh from the Handset's record
// at each call, so that a changed list (the camera opened) shows.
uint32_t ArmModule::AppRecord(int32_t index, const zx::Application *app) {
    if (app == nullptr || index < 0) return 0;
    if (size_t(index) >= app_slots_.size()) app_slots_.resize(size_t(index) + 1);
    AppSlot &slot = app_slots_[size_t(index)];
    if (slot.app == 0) {
        auto app_record = machine_.AllocateRecord(kApplicationBytes);
        auto list_record = machine_.AllocateRecord(kBookListBytes);
        if (!app_record || !list_record) {
            machine_.cpu().Stop("the handset's record memory is full");
            return 0;
        }
        slot.app = *app_record;
        slot.list = *list_record;
    }
    slot.host_app = app;
    slot.host_list = app->book_list;
    WriteBookList(slot);
    EmulatedCpu &cpu = machine_.cpu();
    cpu.WriteWord(slot.app, app->book_list ? slot.list : 0);
    cpu.WriteWord(slot.app + 4, WideRecord(app->name));
    return slot.app;
}

void ArmModule::WriteBookList(AppSlot &slot) {
    const zx::BookList *list = slot.host_list;
    if (list == nullptr) return;
    EmulatedCpu &cpu = machine_.cpu();
    uint32_t count = std::min<uint32_t>(list->count, kMaxBooks);
    if (list->books != nullptr && count > slot.books_capacity) {
        auto books = machine_.AllocateRecord(4 * count);
        if (!books) {
            cpu.Stop("the handset's record memory is full");
            return;
        }
        slot.books = *books;
        slot.books_capacity = count;
    }
    uint16_t fields[2] = {list->platform_field, list->count};
    cpu.Write(slot.list, fields, sizeof fields);
    cpu.WriteWord(slot.list + 4, list->books ? slot.books : 0);
    if (list->books == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        cpu.WriteWord(slot.books + 4 * i, BookRecord(slot, i, list->books[i]));
    }
}

// Book `index` of a slot with its content and items, from the Handset's.
uint32_t ArmModule::BookRecord(AppSlot &slot, size_t index, const zx::Book *book) {
    if (book == nullptr) return 0;
    EmulatedCpu &cpu = machine_.cpu();
    while (slot.book_records.size() <= index) {
        auto record = machine_.AllocateRecord(kBookBytes + kBookContentBytes + kBookItemsBytes);
        if (!record) {
            cpu.Stop("the handset's record memory is full");
            return 0;
        }
        slot.book_records.push_back(*record);
    }
    uint32_t record = slot.book_records[index];
    uint32_t content = record + kBookBytes;
    uint32_t items = content + kBookContentBytes;
    cpu.Write(record, book->platform_fields, sizeof book->platform_fields);
    cpu.WriteWord(record + 20, book->content ? content : 0);
    if (book->content != nullptr) {
        cpu.WriteWord(content, book->content->platform_word);
        cpu.WriteWord(content + 4, book->content->items ? items : 0);
        if (book->content->items != nullptr) {
            uint16_t fields[2] = {book->content->items->platform_field,
                                  book->content->items->item_count};
            cpu.Write(items, fields, sizeof fields);
        }
    }
    return record;
}

void ArmModule::ListItem() {
    uint32_t list = Arg(0);
    int32_t index = int32_t(Arg(1));
    AppSlot *slot = nullptr;
    for (AppSlot &candidate : app_slots_) {
        if (candidate.app != 0 && candidate.list == list) slot = &candidate;
    }
    // A list the handset never gave matches none of its own.
    const zx::BookList *host_list =
        slot ? slot->host_list : reinterpret_cast<const zx::BookList *>(uintptr_t{list});
    const zx::Book *book = handset_.ListItem(host_list, index);
    uint32_t record = 0;
    if (book != nullptr && slot != nullptr && index >= 0 && uint32_t(index) < kMaxBooks) {
        record = BookRecord(*slot, size_t(index), book);
    }
    machine_.cpu().SetResult(record);
}

}  // namespace handset::arm
