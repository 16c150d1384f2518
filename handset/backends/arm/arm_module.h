// The ARM backend: a module image built for the handset's ARM CPU, run
// under CPU emulation. Each service trap runs the same Handset service as
// the native build, with texts and records copied between emulated memory
// and the host, and the records the module reads (applications, books)
// built in emulated memory with the 32-bit layout. Routine addresses
// (NewKey, onTimer, elf_exit) stay emulated addresses; the event loop
// calls back into them through this backend.
//
// A fault of the module (an access to unmapped memory, an undefined
// instruction, code running in its released image) ends the call: the
// fault handler hears of it; by default it reports and exits with 1, like
// a crash of a native module. A crash of the emulator's own code ends the
// call the same way, told as the emulator's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "handset/services/handset.h"
#include "handset/backends/module_backend.h"
#include "handset/backends/arm/arm_machine.h"
#include "platform/services.h"

namespace handset::arm {

// A pointer argument or result of a service as the ARM module passes it: an
// address of emulated memory, tagged with the module's own pointer type.
template <typename ModulePointer>
struct Address {
    uint32_t value;
};

// What a handler of the ARM backend takes for a value of the module's type
// T: numbers as they are, pointers as an Address.
template <typename T>
using ArmValue = std::conditional_t<std::is_pointer_v<T>, Address<T>, T>;

// The handler of a service of `Signature`: the same parameters, as
// ArmValues, in the same places; a printf-like service gets the arguments
// after its format as FormatArguments.
template <typename Signature>
struct ArmHandler;
template <typename Result, typename... Parameters>
struct ArmHandler<Result (*)(Parameters...)> {
    using type = ArmValue<Result>(ArmValue<Parameters>...);
};
template <typename Result, typename... Parameters>
struct ArmHandler<Result (*)(Parameters..., ...)> {
    using type = ArmValue<Result>(ArmValue<Parameters>..., FormatArguments &);
};
template <typename Signature>
using ArmHandlerOf = typename ArmHandler<Signature>::type;

// Whether the file at `path` is an ELF file for ARM, to be run here rather
// than opened as a native module.
bool IsArmImageFile(const std::string &path);

class ArmModule : public ModuleBackend {
public:
    // Loads the image at `path`, fills its service slot and its platform
    // constants, and attaches it to `handset`. On failure returns nullptr
    // and says why in `error`.
    static std::unique_ptr<ArmModule> Load(const std::string &path, Handset &handset,
                                           std::string &error);
    ~ArmModule() override;

    std::string Name() const override { return machine_.name(); }
    int32_t CallMain() override;
    int32_t CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                        int32_t mode) override;
    void CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) override;
    void CallDeferred(ModuleAddress routine) override;
    std::string RoutineName(ModuleAddress routine) const override;
    bool IsInImage(ModuleAddress address) const override;
    void Unload() override;
    // A block of the emulated heap, which holds the image too.
    uint64_t LargestBlock() override;
    std::string BlockSource() const override { return "the ARM CPU's heap of 15 MiB"; }

    // Replaces the default fault handling (report and exit 1).
    using FaultHandler = std::function<void(const std::string &message)>;
    void SetFaultHandler(FaultHandler handler) { on_fault_ = std::move(handler); }

    ArmMachine &machine() { return machine_; }
    // Whether the last fault was the emulator's own, not the module's.
    bool EmulatorFailed() const { return emulator_failed_; }
    // Whether the release came as it must: from kill_data at the image's
    // first byte, with the return address outside the image.
    bool ReleasedCleanly() const { return released_cleanly_; }

private:
    ArmModule(Handset &handset) : handset_(handset) {}

    struct Mirror {
        void *host;  // the Handset's block
        uint32_t size;
    };
    // Where one application of AppAt lies in emulated memory.
    struct AppSlot {
        const zandelorix::Application *host_app = nullptr;
        const zandelorix::BookList *host_list = nullptr;
        uint32_t app = 0, list = 0, books = 0, books_capacity = 0;
        std::vector<uint32_t> book_records;  // book, content, items each
    };

    uint32_t Run(const char *what, uint32_t routine, const std::vector<uint32_t> &args);
    void Fault(const std::string &message);
    void Serve(uint32_t number);

    // Argument conversion.
    template <typename Pointer>
    std::optional<std::string> TextArg(Address<Pointer> text);
    template <typename Pointer>
    std::optional<std::u16string> WideArg(Address<Pointer> wide);
    Mirror *MirrorAt(uint32_t address);
    uint32_t MirrorHostBlock(void *host, uint32_t size);
    uint32_t WideRecord(const char16_t *wide);
    uint32_t AppRecord(int32_t index, const zandelorix::Application *app);
    uint32_t BookRecord(AppSlot &slot, size_t index, const zandelorix::Book *book);
    void WriteBookList(AppSlot &slot);

    // One handler per service of the list, declared from it: Serve reads
    // argument n of the call (r0 to r3, then the stack) into parameter n,
    // so a handler cannot take a value from another argument's place, and
    // a handler missing or of another signature does not build.
#define ZX_ARM_SERVICE(number, Name, Result, Parameters) ArmHandlerOf<zandelorix::sig::Name> Name;
    ZANDELORIX_SERVICES(ZX_ARM_SERVICE)
#undef ZX_ARM_SERVICE
    uint16_t TimerIdAt(Address<uint16_t *> timer);

    Handset &handset_;
    ArmMachine machine_;
    FaultHandler on_fault_;
    std::string running_;                            // the routine being called, for faults
    std::map<uint64_t, std::string> routine_names_;  // by offset in the image
    std::map<uint32_t, Mirror> mirrors_;             // emulated block -> host
    std::map<std::u16string, uint32_t, std::less<>> wide_records_;
    std::vector<AppSlot> app_slots_;
    uint32_t timer_scratch_ = 0;
    bool released_cleanly_ = false;
    bool emulator_failed_ = false;
    bool unloaded_ = false;
};

}  // namespace handset::arm
