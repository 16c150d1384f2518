/*
 * Runs a module image on the emulated CPU and serves the handset's services to it. Load places the
 * file, fills in its constants and attaches the module to the Handset. Control then enters module
 * code through Run and comes back through Serve when that code calls a service. Serve turns the
 * call's words into typed arguments; the service methods fetch texts and buffers from emulated
 * memory, pass host copies to the Handset and write results back. A module's block exists twice,
 * and mirrors_ ties its emulated address to the Handset's own block.
 */
#include "handset/backends/arm/arm_module.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "handset/backends/loading.h"
#include "handset/services/exit_status.h"
#include "handset/services/hex.h"
#include "platform/services.h"

namespace handset::arm {

namespace zx = zandelorix;

namespace {

// The 32-bit layout of the records the module reads, as the handset's CPU
// lays them out (platform/records.h proves these offsets on that CPU).
constexpr uint32_t kApplicationBytes = 8;  // book list @0, name @4
constexpr uint32_t kBookListBytes = 8;     // field @0, count @2, books @4
constexpr uint32_t kBookBytes = 24;        // fields @0..19, content @20
constexpr uint32_t kBookContentBytes = 8;  // word @0, items @4
constexpr uint32_t kBookItemsBytes = 4;    // field @0, item count @2
// Bounds the pointer array of one list to 1024 bytes of record memory, and the index ListItem
// accepts.
constexpr uint32_t kMaxBooks = 256;
// Larger buffers than this are a fault of the module, not a request.
constexpr uint32_t kMaxBufferBytes = 1u << 24;

// The emulator's own failure says so, and leaves the module out of it.
void DefaultFault(Handset &handset, const std::string &message, bool emulator) {
    // The trace is written and flushed before anything else, since the process ends here without
    // running destructors.
    handset.trace().Line(handset.Now(), "fault: " + message);
    handset.trace().Flush();
    if (emulator) {
        std::fprintf(stderr, "%s: %s; the module is not at fault\n", program_invocation_short_name,
                     message.c_str());
    } else {
        std::fprintf(stderr, "%s: the module crashed: %s\n", program_invocation_short_name,
                     message.c_str());
    }
    // quick_exit need not flush the standard streams, so output still buffered could be lost
    // without this.
    std::fflush(nullptr);
    // No destructors (the fault came inside an emulated call), but what was
    // registered to run at a quick exit, such as giving the terminal back.
    std::quick_exit(kExitFailed);
}

// The arguments after the format of a FormatWide call: r3, then the stack.
class EmulatedFormatArguments : public FormatArguments {
public:
    // first is the position in the whole call, not among the format's arguments. Each Next method
    // takes one word and moves on, so they must be called in the order of the format's
    // conversions.
    EmulatedFormatArguments(EmulatedCpu &cpu, uint32_t first) : cpu_(cpu), next_(first) {}
    int32_t NextInteger() override { return int32_t(cpu_.Argument(next_++)); }
    std::string NextText() override {
        uint32_t address = cpu_.Argument(next_++);
        // A null address reads as an empty text and is not a fault.
        if (address == 0) return {};
        auto text = cpu_.ReadText(address, kMaxTextRead);
        // After the stop is requested an empty text is still returned, so the formatting code has
        // something valid to work with. NextWide does the same.
        if (!text) cpu_.Stop("FormatWide: a %s argument at " + HexWord(address) + " is no text");
        return text.value_or("");
    }
    std::u16string NextWide() override {
        uint32_t address = cpu_.Argument(next_++);
        if (address == 0) return {};
        auto wide = cpu_.ReadWide(address, kMaxTextRead);
        if (!wide) cpu_.Stop("FormatWide: a %ls argument at " + HexWord(address) + " is no text");
        return wide.value_or(u"");
    }

private:
    EmulatedCpu &cpu_;
    uint32_t next_;
};

}  // namespace

bool IsArmImageFile(const std::string &path) {
    // A file that cannot be read counts as no ARM image, and the reason is dropped;
    // ArmModule::Load reports it when it reads the file itself.
    std::vector<uint8_t> file;
    std::string unread;
    return ReadModuleFile(path, file, unread) && LooksLikeArmImage(file);
}

std::unique_ptr<ArmModule> ArmModule::Load(const std::string &path, Handset &handset,
                                           std::string &error) {
    std::vector<uint8_t> file;
    if (!ReadModuleFile(path, file, error)) return nullptr;
    // Held by pointer from the start: the trap and fault handlers set below capture the object's
    // address, which stays the same when ownership passes to the caller.
    std::unique_ptr<ArmModule> module(new ArmModule(handset));
    std::string why;
    if (!module->machine_.Load(file, why)) {
        error = path + " is no Zandelorix module for the handset's ARM CPU: " + why;
        return nullptr;
    }
    ArmMachine &machine = module->machine_;
    // The keys stay offsets in the image, with bit 0 set for Thumb routines; RoutineName subtracts
    // the base to match them.
    for (const auto &[value, symbol] : machine.image().function_symbols) {
        module->routine_names_[value] = RoutineShortName(symbol);
    }
    // Done after placing the image and before any of its code can run, so the module finds its
    // constants already filled in.
    FillPlatformConstants(
        handset, machine.constant_count(),
        [&machine](uint32_t slot) { return machine.ConstantNumber(slot); },
        [&machine](uint32_t slot, int32_t value) { machine.SetConstantValue(slot, value); });
    // One small record for the life of the module, used by CallTimer to pass the timer's identity
    // by address.
    auto scratch = machine.AllocateRecord(4);
    if (!scratch) {
        error = "no room for the handset's records";
        return nullptr;
    }
    module->timer_scratch_ = *scratch;
    ArmModule *self = module.get();
    machine.cpu().SetTrapHandler([self](uint32_t number) { self->Serve(number); });
    // Asks EmulatorFailed when the fault happens, not now, so the message reflects the call that
    // failed.
    module->on_fault_ = [&handset, self](const std::string &message) {
        DefaultFault(handset, message, self->EmulatorFailed());
    };
    // Comes last, so the Handset is not given a module whose loading failed on the way.
    handset.AttachModule(self);
    return module;
}

ArmModule::~ArmModule() { Unload(); }

static_assert(ArmMachine::kHeapBytes == kArmHeapBytes && kMaxImageBytes == kArmImageMaxBytes,
              "the heap and the image the handset's messages name");

uint64_t ArmModule::LargestBlock() {
    // A block needs room on both sides, so the smaller of the service's limit and the largest free
    // piece of the emulated heap decides.
    return std::min<uint64_t>(kMaxBlockBytes, machine_.heap().LargestFree());
}

// --- Calls into the module ------------------------------------------------

void ArmModule::Fault(const std::string &message) {
    if (on_fault_) on_fault_(message);
}

// The single way into module code. A failed call is reported through Fault; if the fault handler
// returns, the caller gets 0 as the result.
uint32_t ArmModule::Run(const char *what, uint32_t routine, const std::vector<uint32_t> &args) {
    running_ = what;
    EmulatedCpu::Outcome outcome = machine_.Call(routine, args);
    if (!outcome.ok) {
        std::string call = std::string(what) + " (" + RoutineName(routine) + ")";
        // Set before Fault, because the handler installed by Load asks for it to choose between
        // blaming the module and blaming the emulator.
        emulator_failed_ = outcome.emulator_fault;
        Fault(emulator_failed_ ? "the ARM emulator crashed in its own code while it ran the " +
                                     call + ": " + outcome.fault
                               : call + ": " + outcome.fault);
        return 0;
    }
    return outcome.result;
}

int32_t ArmModule::CallMain() { return int32_t(Run("main", machine_.entry(), {})); }

int32_t ArmModule::CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                               int32_t mode) {
    return int32_t(
        Run("key hook", uint32_t(hook), {uint32_t(key), uint32_t(second_value), uint32_t(mode)}));
}

// The routine gets the address of a copy of the timer's identity, as a
// native routine gets the address of one on the handset's stack.
void ArmModule::CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) {
    // The scratch word is written anew for each call, so whatever a routine stored there before
    // does not reach the next one. Only the two bytes of the identity are written.
    machine_.cpu().Write(timer_scratch_, &timer, sizeof timer);
    Run("timer routine", uint32_t(routine), {timer_scratch_, uint32_t(user)});
}

void ArmModule::CallDeferred(ModuleAddress routine) {
    Run("deferred routine", uint32_t(routine), {});
}

std::string ArmModule::RoutineName(ModuleAddress routine) const {
    // With the base at 0x00100000, a Thumb routine at 0x00100241 is looked up as 0x241, the same
    // form as the symbol values.
    return NameAtOffset(routine_names_, routine - machine_.base());
}

bool ArmModule::IsInImage(ModuleAddress address) const {
    // The machine keeps its base after a release, so InImage alone would still accept addresses of
    // an unloaded module.
    return !unloaded_ && machine_.InImage(address);
}

void ArmModule::Unload() {
    // Called by the destructor too, so an explicit unload beforehand must leave nothing to do. The
    // image may also have been released by the module itself; ReleaseImage then does nothing and
    // only the detaching remains.
    if (unloaded_) return;
    machine_.ReleaseImage();
    unloaded_ = true;
    handset_.AttachModule(nullptr);
}

// --- Arguments --------------------------------------------------------------

template <typename Pointer>
std::optional<std::string> ArmModule::TextArg(Address<Pointer> text) {
    // A null address gives no text, which is different from an empty one: PointerTo turns it back
    // into a null pointer, so the Handset can treat null as it does for a native module.
    if (text.value == 0) return std::nullopt;
    auto read = machine_.cpu().ReadText(text.value, kMaxTextRead);
    if (!read)
        machine_.cpu().Stop("a text argument at " + HexWord(text.value) + " is not in memory");
    // Reached after a stop as well, with an empty text in place of the unreadable one.
    return read.value_or("");
}

template <typename Pointer>
std::optional<std::u16string> ArmModule::WideArg(Address<Pointer> wide) {
    if (wide.value == 0) return std::nullopt;
    auto read = machine_.cpu().ReadWide(wide.value, kMaxTextRead);
    if (!read) {
        machine_.cpu().Stop("a wide text argument at " + HexWord(wide.value) + " is not in memory");
    }
    return read.value_or(u"");
}

template <typename Text>
auto *PointerTo(const std::optional<Text> &text) {
    // The pointer is good only as long as the optional lives. This is why the services keep their
    // texts in named locals until the Handset's call has returned.
    return text ? text->c_str() : nullptr;
}

// The Handset's block behind an emulated block, its content brought up to
// date from emulated memory.
ArmModule::Mirror *ArmModule::MirrorAt(uint32_t address) {
    // Finds a block by its first address only. An address inside a block gives null, and the
    // caller then treats it as ordinary memory.
    auto it = mirrors_.find(address);
    if (it == mirrors_.end()) return nullptr;
    // The module writes to the emulated copy without the Handset seeing it, so the whole block is
    // copied over before the Handset looks at its own.
    machine_.cpu().Read(address, it->second.host, it->second.size);
    return &it->second;
}

// An emulated copy of a block the Handset made; 0 when the heap is full.
uint32_t ArmModule::MirrorHostBlock(void *host, uint32_t size) {
    // On 0 the host block still belongs to the caller, and both callers, MemAlloc and
    // ConfigLookup, then give it back to the Handset. On success it is kept in mirrors_ until
    // MemFree.
    auto block = machine_.heap().Allocate(size);
    if (!block) return 0;
    machine_.cpu().Write(*block, host, size);
    mirrors_[*block] = Mirror{host, size};
    return *block;
}

// Gives 0 for a null address, and also after the stop for one that cannot be read.
uint16_t ArmModule::TimerIdAt(Address<uint16_t *> timer) {
    uint16_t id = 0;
    if (timer.value != 0 && !machine_.cpu().Read(timer.value, &id, sizeof id)) {
        machine_.cpu().Stop("the timer identity at " + HexWord(timer.value) + " is not in memory");
    }
    return id;
}

// --- The services -----------------------------------------------------------

namespace {

// A pointer parameter becomes an Address holding the emulated word, so it cannot be dereferenced
// as a host pointer by mistake. Other types are converted by value: the word 0xffffffff becomes -1
// as an int32_t.
template <typename T>
ArmValue<T> FromWord(uint32_t word) {
    if constexpr (std::is_pointer_v<T>) {
        return ArmValue<T>{word};
    } else {
        return T(word);
    }
}

// The way back: an address gives its word, and a signed result keeps its bits, so -1 becomes
// 0xffffffff.
template <typename T>
uint32_t ToWord(const ArmValue<T> &value) {
    if constexpr (std::is_pointer_v<T>) {
        return value.value;
    } else {
        return uint32_t(value);
    }
}

// Runs the handler of a service of `Signature` with argument n of the call
// as its parameter n, and puts its result in r0.
template <typename Signature>
struct ServeCall;
template <typename Result, typename... Parameters>
struct ServeCall<Result (*)(Parameters...)> {
    template <ArmHandlerOf<Result (*)(Parameters...)> ArmModule::*Handler, size_t... N>
    static void Run(ArmModule &module, EmulatedCpu &cpu, std::index_sequence<N...>) {
        // A service without a result leaves r0 as it is, since SetResult is not called.
        if constexpr (std::is_void_v<Result>) {
            (module.*Handler)(FromWord<Parameters>(cpu.Argument(N))...);
        } else {
            cpu.SetResult(
                ToWord<Result>((module.*Handler)(FromWord<Parameters>(cpu.Argument(N))...)));
        }
    }
    // Makes the indices 0, 1, 2 and so on for the parameters, so that Run can pair each one with
    // the argument of the same position.
    template <ArmHandlerOf<Result (*)(Parameters...)> ArmModule::*Handler>
    static void Serve(ArmModule &module, EmulatedCpu &cpu) {
        Run<Handler>(module, cpu, std::index_sequence_for<Parameters...>());
    }
};
// The printf-like service: the arguments after the format, from the place
// after the last fixed one.
template <typename Result, typename... Parameters>
struct ServeCall<Result (*)(Parameters..., ...)> {
    template <ArmHandlerOf<Result (*)(Parameters..., ...)> ArmModule::*Handler, size_t... N>
    static void Run(ArmModule &module, EmulatedCpu &cpu, std::index_sequence<N...>) {
        // Starts counting after the fixed parameters: FormatWide has three, numbered 0 to 2, so
        // the first variable argument is number 3.
        EmulatedFormatArguments rest(cpu, sizeof...(Parameters));
        cpu.SetResult(
            ToWord<Result>((module.*Handler)(FromWord<Parameters>(cpu.Argument(N))..., rest)));
    }
    template <ArmHandlerOf<Result (*)(Parameters..., ...)> ArmModule::*Handler>
    static void Serve(ArmModule &module, EmulatedCpu &cpu) {
        Run<Handler>(module, cpu, std::index_sequence_for<Parameters...>());
    }
};

}  // namespace

// The trap handler set in Load. It runs in the middle of an emulated call, so the arguments are
// still in place and the result goes into the registers the module returns with.
void ArmModule::Serve(uint32_t number) {
    EmulatedCpu &cpu = machine_.cpu();
    switch (number) {
// Makes one case per service from its name alone: the number, the signature and the ArmModule
// method must all carry it. A service added to the list without such a method does not compile.
#define ZX_ARM_CASE(number, Name, Result, Parameters) \
    case zx::k##Name: ServeCall<zx::sig::Name>::Serve<&ArmModule::Name>(*this, cpu); break;
        ZANDELORIX_SERVICES(ZX_ARM_CASE)
#undef ZX_ARM_CASE
        default:
            // As the native table does for a number it has no service for.
            handset_.trace().UnknownService(handset_.Now(), number);
            // Gives the module a defined result, and the call carries on.
            cpu.SetResult(0);
            break;
    }
}

// Allocates on both sides: the Handset's block keeps its own accounting and trace in step, while
// the module gets the emulated address. If either side has no room the module sees 0 and neither
// keeps a block.
Address<void *> ArmModule::MemAlloc(uint32_t size) {
    void *host = handset_.MemAlloc(size);
    uint32_t block = 0;
    if (host != nullptr) {
        block = MirrorHostBlock(host, size);
        if (block == 0) handset_.MemFree(host);  // the emulated heap is full
    }
    return {block};
}

// Besides blocks, the release routine: the Handset decides (the address
// lies in the image) and marks the module released; the block is then
// freed and unmapped here, before the trap returns to whoever called it.
void ArmModule::MemFree(Address<void *> block) {
    // Blocks the module was given are found first. The entry is erased before the two blocks are
    // freed, so a second MemFree of the same address no longer finds it and goes on to the Handset
    // as an unknown one.
    auto it = mirrors_.find(block.value);
    if (it != mirrors_.end()) {
        void *host = it->second.host;
        mirrors_.erase(it);
        machine_.heap().Free(block.value);
        handset_.MemFree(host);
        return;
    }
    // Remembered so that only the call that changes the state releases the image; a later MemFree
    // that leaves the module released must not run the release again.
    bool was_released = handset_.Released();
    // The number is passed on in a pointer's form for the Handset to compare; it does not point at
    // host memory.
    handset_.MemFree(reinterpret_cast<void *>(uintptr_t{block.value}));
    if (was_released || !handset_.Released()) return;
    std::string violation = machine_.ReleaseImageFromTrap();
    released_cleanly_ = violation.empty();
    // The image is already gone at this point. The stop reports that the release was reached in
    // the wrong way, which would have run freed code on the handset.
    if (!violation.empty()) machine_.cpu().Stop(violation);
}

Address<const char16_t *> ArmModule::FolderPath(int32_t folder) {
    return {WideRecord(handset_.FolderPath(folder))};
}

void ArmModule::SetKeyHook(Address<zx::KeyHook> hook, int32_t add) {
    // The hook is kept as an emulated address and comes back as such through CallKeyHook. Timer
    // and deferred routines are handled likewise.
    handset_.SetKeyHook(hook.value, add);
}

void ArmModule::RunDeferred(Address<zx::DeferredRoutine> routine) {
    handset_.RunDeferred(routine.value);
}

int32_t ArmModule::FormatWide(Address<char16_t *> target, int32_t capacity,
                              Address<const char16_t *> format, FormatArguments &rest) {
    EmulatedCpu &cpu = machine_.cpu();
    auto format_text = WideArg(format);
    // At least one unit, so that data() can be passed on even for a capacity of zero or less, and
    // at most 8388608 units, which is 16 MiB, however large a capacity the module names.
    std::vector<char16_t> buffer(std::clamp<int64_t>(capacity, 1, kMaxBufferBytes / 2));
    // Stays zero or negative when the capacity is, so the Handset sees that case as the module
    // stated it and nothing is copied back.
    int32_t bounded = std::min<int32_t>(capacity, int32_t(buffer.size()));
    int32_t written = handset_.FormatWide(target.value ? buffer.data() : nullptr, bounded,
                                          PointerTo(format_text), rest);
    if (target.value != 0 && bounded > 0) {
        // Copies the text and its terminator, but no more than the buffer holds. With a capacity
        // of 16, a result of 5 copies 6 units or 12 bytes, and a result of 40 copies 16 units.
        // Units past these are left alone in the module's memory.
        uint32_t units = uint32_t(std::min<int64_t>(int64_t(written) + 1, bounded));
        if (!cpu.Write(target.value, buffer.data(), 2 * units)) {
            cpu.Stop("FormatWide: the target at " + HexWord(target.value) + " is not in memory");
        }
    }
    return written;
}

int32_t ArmModule::FileOpen(Address<const char16_t *> folder, Address<const char16_t *> name,
                            int32_t flags, int32_t mode, int32_t reserved) {
    auto folder_text = WideArg(folder);
    auto name_text = WideArg(name);
    return handset_.FileOpen(PointerTo(folder_text), PointerTo(name_text), flags, mode, reserved);
}

int32_t ArmModule::FileClose(int32_t handle) { return handset_.FileClose(handle); }

// Into the Handset's own block when the buffer is one (so the trace names
// it), else through a copy.
int32_t ArmModule::FileRead(int32_t handle, Address<void *> buffer, uint32_t count) {
    EmulatedCpu &cpu = machine_.cpu();
    Mirror *mirror = MirrorAt(buffer.value);
    // A count larger than the block takes the other path, where the range is checked against
    // emulated memory instead of the block's size.
    if (mirror != nullptr && count <= mirror->size) {
        int32_t got = handset_.FileRead(handle, mirror->host, count);
        // Writes back the whole block. MirrorAt has just brought the host copy up to date, so
        // bytes outside the part read keep their values.
        cpu.Write(buffer.value, mirror->host, mirror->size);
        return got;
    }
    // Checked before the Handset reads, so a faulty buffer leaves the file where it was. The size
    // limit also keeps the copy below from being made at whatever size the module asks for. A null
    // buffer or a count of 0 is left to the Handset to judge.
    if (buffer.value != 0 && count != 0 &&
        (count > kMaxBufferBytes || !cpu.Translate(buffer.value, count))) {
        cpu.Stop("FileRead: the buffer at " + HexWord(buffer.value) + " does not hold " +
                 std::to_string(count) + " bytes");
        return 0;
    }
    // Never empty, so that a count of 0 with a valid buffer still gives the Handset a pointer that
    // is not null.
    std::vector<uint8_t> copy(std::max<uint32_t>(count, 1));
    int32_t got = handset_.FileRead(handle, buffer.value ? copy.data() : nullptr, count);
    // Only the bytes actually read go back; an error or the end of the file leaves the module's
    // buffer unchanged.
    if (got > 0) cpu.Write(buffer.value, copy.data(), uint32_t(got));
    return got;
}

int32_t ArmModule::FileStatus(Address<const char16_t *> folder, Address<const char16_t *> name,
                              Address<zx::FileStatusRecord *> record) {
    EmulatedCpu &cpu = machine_.cpu();
    auto folder_text = WideArg(folder);
    auto name_text = WideArg(name);
    zx::FileStatusRecord status{};
    // The record is read before the call and written back whole after it, so fields the Handset
    // does not set keep what the module put there.
    if (record.value != 0 && !cpu.Read(record.value, &status, sizeof status)) {
        cpu.Stop("FileStatus: the status record at " + HexWord(record.value) + " is not in memory");
        return 0;
    }
    int32_t outcome = handset_.FileStatus(PointerTo(folder_text), PointerTo(name_text),
                                          record.value ? &status : nullptr);
    if (record.value != 0) cpu.Write(record.value, &status, sizeof status);
    return outcome;
}

int32_t ArmModule::TimerRestart(Address<uint16_t *> timer, int32_t period,
                                Address<zx::TimerRoutine> routine, Address<void *> user) {
    return handset_.TimerRestart(TimerIdAt(timer), period, routine.value, user.value);
}

int32_t ArmModule::TimerStart(int32_t period, Address<zx::TimerRoutine> routine,
                              Address<void *> user) {
    return handset_.TimerStart(period, routine.value, user.value);
}

void ArmModule::TimerStop(Address<uint16_t *> timer) { handset_.TimerStop(TimerIdAt(timer)); }

// Two services that differ only in the request they name; both end in the Handset's ExitRequest.
void ArmModule::ExitRequest143(int32_t value) { handset_.ExitRequest(zx::kExitRequest143, value); }

void ArmModule::ExitRequest178(int32_t value) { handset_.ExitRequest(zx::kExitRequest178, value); }

Address<char16_t *> ArmModule::WideFromText(Address<char16_t *> target,
                                            Address<const char *> text) {
    EmulatedCpu &cpu = machine_.cpu();
    auto source = TextArg(text);
    // One unit per byte of the source and one for the terminator. With a null source the single
    // zero unit makes the target an empty text.
    std::vector<char16_t> wide(source ? source->size() + 1 : 1);
    char16_t *made = handset_.WideFromText(target.value ? wide.data() : nullptr, PointerTo(source));
    if (target.value != 0 && !cpu.Write(target.value, wide.data(), uint32_t(2 * wide.size()))) {
        cpu.Stop("WideFromText: the target at " + HexWord(target.value) + " is not in memory");
    }
    // The Handset returns a pointer into the local buffer, which means nothing to the module; it
    // is used only to tell success from failure, and the module gets its own target address.
    return {made != nullptr ? target.value : 0};
}

int32_t ArmModule::TextCompare(Address<const char *> a, Address<const char *> b) {
    auto a_text = TextArg(a);
    auto b_text = TextArg(b);
    return handset_.TextCompare(PointerTo(a_text), PointerTo(b_text));
}

void ArmModule::TextFromWide(Address<const char16_t *> wide, Address<char *> buffer,
                             int32_t bound) {
    EmulatedCpu &cpu = machine_.cpu();
    auto wide_text = WideArg(wide);
    // The service writes at most min(length, bound - 1) bytes and the
    // terminator.
    size_t length = wide_text ? wide_text->size() : 0;
    // For a text of 10 characters, a bound of 4 gives room for 4 bytes and a bound of 100 gives
    // 11. A bound of zero or less gives one byte, so that the pointer is valid, but nothing is
    // copied back.
    size_t room = bound > 0 ? std::min<size_t>(size_t(bound), length + 1) : 1;
    std::vector<char> bytes(room, '\0');
    handset_.TextFromWide(PointerTo(wide_text), buffer.value ? bytes.data() : nullptr, bound);
    if (buffer.value != 0 && bound > 0 && !cpu.Write(buffer.value, bytes.data(), uint32_t(room))) {
        cpu.Stop("TextFromWide: the buffer at " + HexWord(buffer.value) + " is not in memory");
    }
}

void ArmModule::ReadDateTime(int32_t reserved, Address<zx::DateTime *> record) {
    EmulatedCpu &cpu = machine_.cpu();
    // Zeroed first, so a field the Handset leaves alone reaches the module as 0.
    zx::DateTime dt{};
    handset_.ReadDateTime(reserved, record.value ? &dt : nullptr);
    if (record.value != 0 && !cpu.Write(record.value, &dt, sizeof dt)) {
        cpu.Stop("ReadDateTime: the record at " + HexWord(record.value) + " is not in memory");
    }
}

Address<char *> ArmModule::ConfigLookup(Address<const char *> text, Address<const char *> key,
                                        int32_t selector) {
    auto key_text = TextArg(key);
    // The configuration text is the module's block: hand over the
    // Handset's own, so the trace names it.
    Mirror *mirror = MirrorAt(text.value);
    std::optional<std::string> copy;
    const char *configuration = nullptr;
    // The Handset reads the configuration as terminated text, so its own block is used only if a
    // zero byte lies within it. Otherwise the text is read from emulated memory under the limit of
    // TextArg.
    if (mirror != nullptr && std::memchr(mirror->host, 0, mirror->size) != nullptr) {
        configuration = static_cast<const char *>(mirror->host);
    } else {
        copy = TextArg(text);
        configuration = PointerTo(copy);
    }
    char *value = handset_.ConfigLookup(configuration, PointerTo(key_text), selector);
    uint32_t block = 0;
    if (value != nullptr) {
        // The value found is a block of the Handset's that the module is to free. It gets a mirror
        // like any other block, with its terminator, so that MemFree finds it.
        block = MirrorHostBlock(value, uint32_t(std::strlen(value) + 1));
        if (block == 0) handset_.MemFree(value);
    }
    return {block};
}

void ArmModule::Pause(int32_t duration) { handset_.Pause(duration); }

void ArmModule::PlaySound(Address<const char16_t *> folder, Address<const char16_t *> name) {
    auto folder_text = WideArg(folder);
    auto name_text = WideArg(name);
    handset_.PlaySound(PointerTo(folder_text), PointerTo(name_text));
}

int32_t ArmModule::AppCount() { return handset_.AppCount(); }

Address<const zx::Application *> ArmModule::AppAt(int32_t index) {
    return {AppRecord(index, handset_.AppAt(index))};
}

int32_t ArmModule::SilentModeQuery(int32_t reserved0, int32_t reserved1,
                                   Address<uint8_t *> silent) {
    EmulatedCpu &cpu = machine_.cpu();
    // The module's byte is read first so that it survives if the Handset does not set it. A bad
    // address is not reported here but by the write after the call.
    uint8_t byte = 0;
    if (silent.value != 0) cpu.Read(silent.value, &byte, 1);
    int32_t outcome =
        handset_.SilentModeQuery(reserved0, reserved1, silent.value ? &byte : nullptr);
    if (silent.value != 0 && !cpu.Write(silent.value, &byte, 1)) {
        cpu.Stop("SilentModeQuery: the byte at " + HexWord(silent.value) + " is not in memory");
    }
    return outcome;
}

// --- Records in emulated memory ----------------------------------------------

// Wide texts the handset gives (folder paths, application names), one copy
// for each distinct text.
uint32_t ArmModule::WideRecord(const char16_t *wide) {
    if (wide == nullptr) return 0;
    // The handset's own names: terminated, and the same most of the time.
    auto it = wide_records_.find(std::u16string_view(wide));
    // Record memory is never given back, so without this reuse repeated calls for the same folder
    // or name would fill it.
    if (it != wide_records_.end()) return it->second;
    std::u16string text(wide);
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
    // A null application or a negative index gives the module a null address and takes no slot.
    if (app == nullptr || index < 0) return 0;
    // Resizing may move the slots, so the reference below is taken only afterwards.
    if (size_t(index) >= app_slots_.size()) app_slots_.resize(size_t(index) + 1);
    AppSlot &slot = app_slots_[size_t(index)];
    // An address of 0 marks a slot without records yet. Later calls reuse the same addresses, so a
    // pointer the module kept from an earlier call stays valid and shows the new content.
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
    // Kept for ListItem, which has to get from the list's emulated address back to the Handset's
    // list.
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
    // A new pointer array is taken only when the list outgrows the old one, and the old one stays
    // allocated. Growing from 3 books to 5 takes 20 more bytes; shrinking back to 3 takes none.
    if (list->books != nullptr && count > slot.books_capacity) {
        auto books = machine_.AllocateRecord(4 * count);
        if (!books) {
            cpu.Stop("the handset's record memory is full");
            return;
        }
        slot.books = *books;
        slot.books_capacity = count;
    }
    // The two halfwords at offsets 0 and 2 of the list record.
    uint16_t fields[2] = {list->platform_field, list->count};
    cpu.Write(slot.list, fields, sizeof fields);
    // A null array of books stays null for the module, even if the slot has an array from an
    // earlier list.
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
    // Fills the vector up to the index, so that a book's position is also its record's position.
    // If book 0 is null and book 1 is not, the first call with index 1 takes records for both.
    while (slot.book_records.size() <= index) {
        auto record = machine_.AllocateRecord(kBookBytes + kBookContentBytes + kBookItemsBytes);
        if (!record) {
            cpu.Stop("the handset's record memory is full");
            return 0;
        }
        slot.book_records.push_back(*record);
    }
    uint32_t record = slot.book_records[index];
    // The three parts lie in one record of 36 bytes: the book at 0, its content at 24 and its
    // items at 32. Parts the Handset's book lacks keep their room, and the pointer to them is
    // written as 0.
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

Address<const zx::Book *> ArmModule::ListItem(Address<const zx::BookList *> list, int32_t index) {
    AppSlot *slot = nullptr;
    for (AppSlot &candidate : app_slots_) {
        // A slot without records has the list address 0, so the test of app keeps a null list from
        // matching it.
        if (candidate.app != 0 && candidate.list == list.value) slot = &candidate;
    }
    // A list the handset never gave matches none of its own.
    const zx::BookList *host_list =
        slot ? slot->host_list : reinterpret_cast<const zx::BookList *>(uintptr_t{list.value});
    // The Handset decides whether the list and the index are good, so a bad request is handled as
    // it would be for a native module.
    const zx::Book *book = handset_.ListItem(host_list, index);
    uint32_t record = 0;
    // Without a slot there is no place to write the book, and the module gets 0. For a known list
    // the record is the one WriteBookList uses, so both ways lead to the same address.
    if (book != nullptr && slot != nullptr && index >= 0 && uint32_t(index) < kMaxBooks) {
        record = BookRecord(*slot, size_t(index), book);
    }
    return {record};
}

}  // namespace handset::arm
