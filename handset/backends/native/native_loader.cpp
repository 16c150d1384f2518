/*
 * Loads a module built for this computer with dlopen and lets it and the handset call each other.
 * Load checks the file's bytes, maps it, checks the header found by symbol, then writes the
 * service table and platform constants into that header. Calls from the module go through the
 * table to small functions that pass them to the one handset in g_handset; calls into the module
 * go through the Call methods, which turn plain addresses back into routines. Since that handset
 * is shared state, one module is loaded at a time, and Unload must run before the next Load.
 */
#include "handset/backends/native/native_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "handset/backends/crash_guard.h"
#include "handset/backends/elf_reader.h"
#include "handset/backends/loading.h"
#include "platform/module_header.h"
#include "platform/services.h"

namespace handset {

namespace zx = zandelorix;

namespace {

// The handset the services act on, and the module loaded to call them.
Handset *g_handset = nullptr;
// Set as the last part of a successful Load and cleared by Unload; Load tests it for null to keep
// a second module out.
const NativeModule *g_loaded = nullptr;
// A module that dlclose left mapped (another user of it holds it).
std::string g_kept_in_memory;

ModuleAddress AddressOf(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }
// Routines of differing signatures become one plain integer type here, going through void * on the
// way. CallKeyHook, CallTimer and CallDeferred cast such an integer back to the signature it must
// have, so the kind of routine has to be kept track of by whoever holds the address.
template <typename Routine>
ModuleAddress RoutineAddress(Routine routine) {
    return reinterpret_cast<uintptr_t>(reinterpret_cast<void *>(routine));
}

// The arguments of a FormatWide call, read from its va_list.
class VaListArguments : public FormatArguments {
public:
    // Holds a pointer to the caller's list, not a copy, so each Next call moves that list on by
    // one argument. The calls must therefore follow the order and types of the arguments passed,
    // and the object must not outlive the va_end in NativeFormatWide.
    explicit VaListArguments(va_list *list) : list_(list) {}
    int32_t NextInteger() override { return va_arg(*list_, int32_t); }
    std::string NextText() override { return ReadText(va_arg(*list_, const char *)); }
    std::u16string NextWide() override { return ReadWide(va_arg(*list_, const char16_t *)); }

private:
    va_list *list_;
};

// --- The service table ------------------------------------------------------
// Native<Name> for each service of the list, of the list's signature (the
// table below checks it), handing the call to the handset.

void *NativeMemAlloc(uint32_t size) { return g_handset->MemAlloc(size); }
void NativeMemFree(void *block) { g_handset->MemFree(block); }
const char16_t *NativeFolderPath(int32_t folder) { return g_handset->FolderPath(folder); }
void NativeSetKeyHook(zx::KeyHook hook, int32_t add) {
    g_handset->SetKeyHook(RoutineAddress(hook), add);
}
void NativeRunDeferred(zx::DeferredRoutine routine) {
    g_handset->RunDeferred(RoutineAddress(routine));
}
int32_t NativeFormatWide(char16_t *target, int32_t capacity, const char16_t *format, ...) {
    va_list list;
    va_start(list, format);
    // The arguments can't be handed on as they are, so the handset pulls them one by one through
    // this object while it works through the format.
    VaListArguments args(&list);
    int32_t written = g_handset->FormatWide(target, capacity, format, args);
    va_end(list);
    return written;
}
int32_t NativeFileOpen(const char16_t *folder, const char16_t *name, int32_t flags, int32_t mode,
                       int32_t reserved) {
    return g_handset->FileOpen(folder, name, flags, mode, reserved);
}
int32_t NativeFileClose(int32_t handle) { return g_handset->FileClose(handle); }
int32_t NativeFileRead(int32_t handle, void *buffer, uint32_t count) {
    return g_handset->FileRead(handle, buffer, count);
}
int32_t NativeFileStatus(const char16_t *folder, const char16_t *name,
                         zx::FileStatusRecord *status) {
    return g_handset->FileStatus(folder, name, status);
}
// The module passes timers by pointer to their number; a null pointer counts as timer 0.
uint16_t TimerId(const uint16_t *timer) { return timer ? *timer : 0; }
int32_t NativeTimerRestart(uint16_t *timer, int32_t period, zx::TimerRoutine routine, void *user) {
    return g_handset->TimerRestart(TimerId(timer), period, RoutineAddress(routine),
                                   AddressOf(user));
}
int32_t NativeTimerStart(int32_t period, zx::TimerRoutine routine, void *user) {
    return g_handset->TimerStart(period, RoutineAddress(routine), AddressOf(user));
}
void NativeTimerStop(uint16_t *timer) { g_handset->TimerStop(TimerId(timer)); }
// Two services share one handset routine, which tells them apart by the constant given first.
void NativeExitRequest143(int32_t value) { g_handset->ExitRequest(zx::kExitRequest143, value); }
void NativeExitRequest178(int32_t value) { g_handset->ExitRequest(zx::kExitRequest178, value); }
char16_t *NativeWideFromText(char16_t *target, const char *text) {
    return g_handset->WideFromText(target, text);
}
int32_t NativeTextCompare(const char *a, const char *b) { return g_handset->TextCompare(a, b); }
void NativeTextFromWide(const char16_t *wide, char *buffer, int32_t bound) {
    g_handset->TextFromWide(wide, buffer, bound);
}
void NativeReadDateTime(int32_t reserved, zx::DateTime *dt) {
    g_handset->ReadDateTime(reserved, dt);
}
char *NativeConfigLookup(const char *text, const char *key, int32_t selector) {
    return g_handset->ConfigLookup(text, key, selector);
}
void NativePause(int32_t duration) { g_handset->Pause(duration); }
const zx::Book *NativeListItem(const zx::BookList *list, int32_t index) {
    return g_handset->ListItem(list, index);
}
void NativePlaySound(const char16_t *folder, const char16_t *name) {
    g_handset->PlaySound(folder, name);
}
int32_t NativeAppCount() { return g_handset->AppCount(); }
const zx::Application *NativeAppAt(int32_t index) { return g_handset->AppAt(index); }
int32_t NativeSilentModeQuery(int32_t reserved0, int32_t reserved1, uint8_t *silent) {
    return g_handset->SilentModeQuery(reserved0, reserved1, silent);
}

// A number the handset has no service for: the call is traced and warned
// about instead of jumping nowhere.
template <uint32_t Number>
int32_t NativeNoService() {
    // The number is a template argument because the call itself carries none: the function in slot
    // 5 is NativeNoService<5> and reports 5.
    g_handset->trace().UnknownService(g_handset->Now(), Number);
    return 0;
}

// Signature is named by the caller, so the routine must already convert to the list's type before
// the cast. The cast alone would take a function of any signature and hide a mismatch.
template <typename Signature>
zx::Service AsService(Signature routine) {
    return reinterpret_cast<zx::Service>(routine);
}

// Makes one NativeNoService for each index of the sequence, in order, so that position and
// reported number agree.
template <size_t... Numbers>
constexpr std::array<zx::Service, sizeof...(Numbers)> NoServiceTable(
    std::index_sequence<Numbers...>) {
    return {reinterpret_cast<zx::Service>(&NativeNoService<Numbers>)...};
}

// One entry per service of the list: Native<Name>, which must be there and
// have the list's signature, or this does not build.
std::array<zx::Service, zx::kServiceTableSize> BuildServiceTable() {
    // Every slot is filled with its reporting function first and the listed services are then
    // written over theirs, so a number without a service still has something to call.
    auto table = NoServiceTable(std::make_index_sequence<zx::kServiceTableSize>());
#define ZX_NATIVE_ENTRY(number, Name, Result, Parameters) \
    table[zx::k##Name] = AsService<zx::sig::Name>(Native##Name);
    ZANDELORIX_SERVICES(ZX_NATIVE_ENTRY)
#undef ZX_NATIVE_ENTRY
    return table;
}

// Built once at program start and shared by every load; modules get a pointer to it, not a copy.
std::array<zx::Service, zx::kServiceTableSize> g_service_table = BuildServiceTable();

// The module's function symbols by value, so the trace can name its
// routines; a stripped module gives none. A value of 0 is a routine it
// would import, not one of its own.
std::map<uint64_t, std::string> ReadFunctionNames(const std::vector<uint8_t> &file) {
    std::map<uint64_t, std::string> names;
    // The values are addresses as the file gives them, before loading, which is why RoutineName
    // takes the load bias off before it looks one up.
    for (const auto &[value, symbol] : ElfReader<HostElf>(file).FunctionSymbols()) {
        if (value != 0) names[value] = RoutineShortName(symbol);
    }
    return names;
}

// The machine this handset was built for.
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kHostMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kHostMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kHostMachine = EM_RISCV;
#else
constexpr uint16_t kHostMachine = EM_NONE;  // not checked
#endif

// What runs natively here, and the words for a file that would not.
const ElfExpectation &NativeExpectation() {
    // Made on the first call and kept. On a 64-bit handset a 32-bit file is told as "a 32-bit ELF
    // file; this handset runs 64-bit modules natively", and an executable as "not a shared object
    // (ELF type 2); the handset loads modules linked with -shared".
    static const ElfExpectation expected = [] {
        std::string bits = HostElf::kClass == ELFCLASS64 ? "64" : "32";
        std::string other_bits = HostElf::kClass == ELFCLASS64 ? "32" : "64";
        std::string runs = "; this handset runs " + bits + "-bit modules natively";
        return ElfExpectation{
            kHostMachine,
            "a " + other_bits + "-bit ELF file" + runs,
            "not a " + bits + "-bit ELF file" + runs,
            "a big-endian ELF file; this handset runs little-endian modules natively",
            std::string("this computer's ") + MachineName(kHostMachine),
            "not a shared object",
            "the handset loads modules linked with -shared"};
    }();
    return expected;
}

}  // namespace

// Gives the first reason the file can't be loaded, or "" when these checks find none. It works on
// the bytes alone and maps nothing, so Load can call it ahead of dlopen.
std::string NativeImageProblem(const std::vector<uint8_t> &file) {
    if (file.empty()) return "the file is empty";
    ElfReader<HostElf> elf(file);
    std::string problem = elf.HeaderProblem(NativeExpectation());
    bool loadable = false, dynamic = false;
    // The test for an empty problem comes first: program headers are read only once HeaderProblem
    // has found them to lie in the file, and the first bad segment ends the loop with its message
    // intact.
    for (uint32_t i = 0; problem.empty() && i < elf.ProgramHeaderCount(); ++i) {
        HostElf::Phdr segment = elf.ProgramHeader(i);
        if (segment.p_type == PT_DYNAMIC) {
            dynamic = true;
            problem = elf.DynamicProblem(segment);
        } else if (segment.p_type == PT_LOAD) {
            loadable = true;
            problem = elf.LoadableProblem(i, segment);
        }
    }
    if (!problem.empty()) return problem;
    if (!loadable) return kNoLoadableSegment;
    if (!dynamic) return kNoDynamicSection;
    return "";
}

// Points the services at `handset` and returns the table to put in a module's header. The table
// functions use g_handset without a null test, so this must come before the module calls a
// service, and the handset must live as long as such calls can come.
const zandelorix::Service *ServeNatively(Handset *handset) {
    g_handset = handset;
    return g_service_table.data();
}

// Returns the running-ready module, or null with the reason in `error`. Checks go from cheap to
// binding: file bytes, then the mapped header, and only when nothing more can be refused are the
// header and the globals written, so a refusal has just the library to close.
std::unique_ptr<NativeModule> NativeModule::Load(const std::string &path, Handset &handset,
                                                 std::string &error) {
    if (g_loaded != nullptr) {
        error = "a native module is loaded already";
        return nullptr;
    }
    // A path without a slash would be searched for; this one is meant.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // dlopen maps what the headers name; a part past the end of the file
    // would be a bus error when touched, so the headers are checked first.
    std::vector<uint8_t> file;
    if (!ReadModuleFile(where, file, error)) return nullptr;
    std::string problem = NativeImageProblem(file);
    if (!problem.empty()) {
        error = path + " is no Zandelorix module: " + problem;
        return nullptr;
    }
    // A module loaded again must start with its resident state zero, as
    // only a fresh mapping has it.
    if (!g_kept_in_memory.empty() && g_kept_in_memory == where) {
        error = path + " stayed in memory when it was unloaded, and its state is not zero";
        return nullptr;
    }
    // RTLD_NOW makes a symbol that can't be resolved fail here with a message instead of in the
    // middle of a later call; RTLD_LOCAL keeps the module's symbols from serving libraries loaded
    // afterwards.
    void *library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = "cannot load " + path + ": " + dlerror();
        return nullptr;
    }
    // For refusals between dlopen and the making of the NativeModule, while no object owns the
    // library yet.
    auto fail = [&](const std::string &why) {
        dlclose(library);
        error = path + " is no Zandelorix module: " + why;
        return nullptr;
    };
    auto *header = static_cast<zx::ModuleHeader *>(dlsym(library, "zandelorix_module"));
    if (header == nullptr) return fail("it has no zandelorix_module header");
    if (std::memcmp(header->magic, zx::kModuleMagic, sizeof header->magic) != 0) {
        return fail("its header does not start with the module mark");
    }
    std::string mismatch = ContractMismatch(header->contract_version, header->service_table_size);
    if (!mismatch.empty()) return fail(mismatch);
    if (header->entry == nullptr) return fail("its header names no entry routine");
    // The bound keeps a nonsense count from sending the filling loop far past the slots; a null
    // array is accepted only with a count of 0.
    if (header->constant_count > 4096 ||
        (header->constant_count != 0 && header->constants == nullptr)) {
        return fail("its platform constant slots are malformed");
    }
    Dl_info info;
    link_map *map = nullptr;
    // Two different facts are wanted: dladdr gives the address where the image starts, which
    // IsInImage compares, and the link map gives the amount added to the file's addresses, which
    // RoutineName subtracts.
    if (dladdr(header, &info) == 0 || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) {
        return fail("its image cannot be located");
    }

    // From here the object owns the library, and its destructor closes it.
    std::unique_ptr<NativeModule> module(new NativeModule);
    module->library_ = library;
    module->path_ = where;
    module->image_base_ = info.dli_fbase;
    module->load_bias_ = map->l_addr;
    module->entry_ = header->entry;
    module->name_ = header->name ? ReadText(header->name) : std::string();
    // Taken from the bytes read earlier, as the symbol table and section headers need not be part
    // of what dlopen maps.
    module->routine_names_ = ReadFunctionNames(file);

    // The module finds its services through this pointer, so it is written before any Call method
    // can run.
    header->services = ServeNatively(&handset);
    zx::PlatformConstant *slots = header->constants;
    FillPlatformConstants(
        handset, header->constant_count, [slots](uint32_t slot) { return slots[slot].number; },
        [slots](uint32_t slot, int32_t value) { slots[slot].value = value; });
    g_loaded = module.get();
    handset.AttachModule(module.get());
    return module;
}

// Harmless after an explicit Unload, which leaves library_ null.
NativeModule::~NativeModule() { Unload(); }

// Each call marks the module's code running, for the crash guard.
int32_t NativeModule::CallMain() {
    ModuleCodeRuns running;
    return entry_();
}

int32_t NativeModule::CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                                  int32_t mode) {
    ModuleCodeRuns running;
    return reinterpret_cast<zx::KeyHook>(hook)(key, second_value, mode);
}

void NativeModule::CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) {
    ModuleCodeRuns running;
    // The routine expects a pointer to the timer's number, so it gets one to this local. It is
    // good only until the routine returns, and a write through it changes nothing in the handset.
    uint16_t identity = timer;
    reinterpret_cast<zx::TimerRoutine>(routine)(&identity, reinterpret_cast<void *>(user));
}

void NativeModule::CallDeferred(ModuleAddress routine) {
    ModuleCodeRuns running;
    reinterpret_cast<zx::DeferredRoutine>(routine)();
}

std::string NativeModule::RoutineName(ModuleAddress routine) const {
    // With a load bias of 0x7f0000000000, a routine at 0x7f0000001130 is looked up as 0x1130 and,
    // without a symbol there, is called "module+0x1130". Only a routine's exact start matches; an
    // address inside it gets the numeric form.
    return NameAtOffset(routine_names_, routine - load_bias_);
}

// Asks the dynamic linker which image holds the address and compares where that image starts.
// Addresses outside every loaded image, such as heap memory, give false, as does everything once
// the module is unloaded.
bool NativeModule::IsInImage(ModuleAddress address) const {
    if (library_ == nullptr) return false;
    Dl_info info;
    return dladdr(reinterpret_cast<void *>(address), &info) != 0 && info.dli_fbase == image_base_;
}

// Entry points, hooks and other addresses in the module may be dead after the dlclose, so no Call
// method may follow. A second call returns at once.
void NativeModule::Unload() {
    if (library_ == nullptr) return;
    dlclose(library_);
    library_ = nullptr;
    // RTLD_NOLOAD yields a handle only if the library is still mapped and never maps it anew. That
    // handle counts as one more use, so it is closed again at once; the path is remembered for
    // Load to refuse.
    if (void *still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        g_kept_in_memory = path_;
    }
    // The handset is told to let go of the module before g_handset is cleared, as it is reached
    // through that pointer.
    if (g_handset != nullptr) g_handset->AttachModule(nullptr);
    g_handset = nullptr;
    g_loaded = nullptr;
}

}  // namespace handset
