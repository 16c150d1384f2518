// What the native loader refuses before dlopen, whose mapping of a file cut
// short would fault when touched: each truncation at a boundary of the
// module's own headers, another machine, word size or type, no dynamic
// section; and files that are no module at all, none of which may hang or
// be read whole.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "handset/backends/loading.h"
#include "handset/backends/native/native_loader.h"
#include "handset/services/handset.h"
#include "testing/files.h"

namespace handset {
namespace {

// EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
// the bytes. A failed read marks the test as failed, but the caller carries on.
std::vector<uint8_t> ModuleBytes() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadModuleFile(ZX_NATIVE_MODULE, bytes, error)) << error;
    return bytes;
}

// Copies the header out of the raw bytes. The file must hold at least a whole ELF header, which is
// not checked here.
ElfW(Ehdr) HeaderOf(const std::vector<uint8_t> &file) {
    ElfW(Ehdr) header;
    std::memcpy(&header, file.data(), sizeof header);
    return header;
}

// Steps by the size of ElfW(Phdr) and not by the file's e_phentsize, so it suits only a file whose
// two sizes agree; `index` must be below e_phnum.
ElfW(Phdr) SegmentOf(const std::vector<uint8_t> &file, size_t index) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, file.data() + HeaderOf(file).e_phoff + index * sizeof segment,
                sizeof segment);
    return segment;
}

// On a failure the haystack is evaluated again for the message, so a Load given here runs twice.
#define EXPECT_CONTAINS(haystack, needle) \
    EXPECT_NE((haystack).find(needle), std::string::npos) << (haystack)

TEST(NativeImage, TheModuleItselfPasses) { EXPECT_EQ(NativeImageProblem(ModuleBytes()), ""); }

// The file cut one byte short of each boundary its headers name: the ELF
// header, each program header, each loadable segment, the dynamic section.
TEST(NativeImage, EveryTruncationAtAHeaderBoundaryIsNamed) {
    const std::vector<uint8_t> module = ModuleBytes();
    const ElfW(Ehdr) header = HeaderOf(module);
    struct Cut {
        uint64_t size;
        std::string why;
    };
    // These cuts do not depend on the module's layout; those added below come from its own
    // headers.
    std::vector<Cut> cuts = {
        {0, "the file is empty"},
        {3, "not an ELF file"},
        {SELFMAG, "truncated: the ELF header is cut short"},
        {EI_NIDENT, "truncated: the ELF header is cut short"},
        {sizeof(ElfW(Ehdr)) - 1, "truncated: the ELF header is cut short"},
    };
    // Counts from 1 because the cut is made at the end of a header: with e_phoff 64 and headers of
    // 56 bytes, the first cut leaves 119 bytes.
    for (uint32_t i = 1; i <= header.e_phnum; ++i) {
        cuts.push_back({header.e_phoff + i * sizeof(ElfW(Phdr)) - 1,
                        "truncated: the program headers lie past the end of the file"});
    }
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment = SegmentOf(module, i);
        uint64_t end = segment.p_offset + segment.p_filesz;
        // A segment that ends within the headers cannot be tested by its own cut, since the cut
        // would already be reported as one through the program headers.
        if (segment.p_filesz == 0 || end <= header.e_phoff + header.e_phnum * sizeof segment) {
            continue;
        }
        // The words stop before the segment's number, as the module's layout decides it. The
        // dynamic section normally lies inside a loadable segment too, so either may be named, and
        // only "truncated: " is expected.
        if (segment.p_type == PT_LOAD) {
            cuts.push_back({end - 1, "truncated: segment "});
        } else if (segment.p_type == PT_DYNAMIC) {
            cuts.push_back({end - 1, "truncated: "});
        }
    }
    // Keeps the loop above from passing by skipping everything: besides the 5 fixed cuts and one
    // for each program header, at least two must come from segments.
    ASSERT_GE(cuts.size(), 5u + header.e_phnum + 2) << "a segment and the dynamic section";
    for (const Cut &cut : cuts) {
        std::vector<uint8_t> cut_file(module.begin(), module.begin() + cut.size);
        std::string problem = NativeImageProblem(cut_file);
        // rfind from position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(problem.rfind(cut.why, 0), 0u) << cut.size << " bytes: " << problem;
    }
}

TEST(NativeImage, AnotherMachineWordSizeOrTypeIsNamed) {
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> change;
        std::string why;
    } cases[] = {
        {"AArch64",
         [](auto &f) {
             // e_machine is the two bytes at 18, low byte first; 183 fits in the low one, so the
             // high one is cleared.
             f[18] = EM_AARCH64;
             f[19] = 0;
         },
         "built for AArch64 (machine 183), not for this computer's x86-64"},
        {"ARM",
         [](auto &f) {
             f[18] = EM_ARM;
             f[19] = 0;
         },
         "built for ARM (machine 40)"},
        {"32-bit", [](auto &f) { f[EI_CLASS] = ELFCLASS32; },
         "a 32-bit ELF file; this handset runs 64-bit modules natively"},
        {"big-endian", [](auto &f) { f[EI_DATA] = ELFDATA2MSB; }, "a big-endian ELF file"},
        {"a program",
         [](auto &f) {
             // e_type is the two bytes at 16, right after the identification, at either word size.
             f[16] = ET_EXEC;
             f[17] = 0;
         },
         "not a shared object (ELF type 2); the handset loads modules linked with -shared"},
        {"no dynamic section",
         [](auto &f) {
             ElfW(Ehdr) header = HeaderOf(f);
             for (uint32_t i = 0; i < header.e_phnum; ++i) {
                 size_t at = header.e_phoff + i * sizeof(ElfW(Phdr));
                 uint32_t type;
                 std::memcpy(&type, f.data() + at, sizeof type);
                 // p_type is the first field of a program header, so clearing these bytes turns
                 // the entry into PT_NULL, which is ignored.
                 if (type == PT_DYNAMIC) std::memset(f.data() + at, 0, sizeof type);
             }
         },
         "not a loadable module: no dynamic section"},
        {"segment past the end",
         [](auto &f) {
             ElfW(Ehdr) header = HeaderOf(f);
             ElfW(Phdr) first = SegmentOf(f, 0);
             first.p_filesz = f.size() + 1;
             // Raised along with p_filesz, so that the segment does not also hold more file bytes
             // than memory, which is a different complaint.
             first.p_memsz = f.size() + 1;
             std::memcpy(f.data() + header.e_phoff, &first, sizeof first);
         },
         "truncated: segment 0 lies past the end of the file"},
    };
#if !defined(__x86_64__)
    GTEST_SKIP() << "the machine names are those of an x86-64 handset";
#endif
    // The module is read anew for each case, so the changes do not add up.
    for (const Case &c : cases) {
        std::vector<uint8_t> file = ModuleBytes();
        c.change(file);
        EXPECT_EQ(NativeImageProblem(file).rfind(c.why, 0), 0u)
            << c.name << ": " << NativeImageProblem(file);
    }
}

// Files that are no module, given to the loader itself: each refused with
// its reason, none waited on or read whole.
class NativeLoad : public ::testing::Test {
protected:
    // Builds a whole handset for each call. The order of the locals matters: they are destroyed in
    // reverse, so the handset goes before the sounds, trace and clock it was given.
    std::string Load(const std::string &path) {
        HandsetClock clock(0, true);
        Trace trace(nullptr);
        Warn quiet = [](const std::string &) {};
        std::string error;
        SoundQueue sounds(OpenAudioOutput("null", quiet, error), quiet);
        Handset handset(clock, trace, sounds, {dir_.path(), false, false}, quiet);
        std::unique_ptr<NativeModule> module = NativeModule::Load(path, handset, error);
        EXPECT_EQ(module, nullptr) << path;
        return error;
    }
    harness::TempDir dir_;
};

TEST_F(NativeLoad, FilesThatAreNoModuleAreRefusedWithTheirReason) {
    std::string cut = dir_ / "cut.so";
    std::vector<uint8_t> module = ModuleBytes();
    // 1000 bytes must cover the program headers, yet end inside segment 0, to get these words.
    // With 64-bit headers there is room for 16 of them: 64 + 16 * 56 = 960.
    harness::WriteFile(cut, std::string(module.begin(), module.begin() + 1000));
    EXPECT_CONTAINS(Load(cut), cut + " is no Zandelorix module: truncated: segment 0");

    harness::WriteFile(dir_ / "empty.so", "");
    EXPECT_CONTAINS(Load(dir_ / "empty.so"), "is no Zandelorix module: the file is empty");

    EXPECT_CONTAINS(Load(dir_.path()), dir_.path() + " is no Zandelorix module: it is a folder");

    std::string fifo = dir_ / "fifo.so";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a loader
    // that just opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_CONTAINS(Load(fifo), fifo + " is no Zandelorix module: it is no regular file");

    // Sparse: the size is checked before a byte is read.
    std::string huge = dir_ / "huge.so";
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 1 << 30 is 1073741824 bytes, 16 times the limit of 67108864 that the message names.
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
    EXPECT_CONTAINS(Load(huge),
                    "the file is 1073741824 bytes, and the handset reads module "
                    "files of at most 67108864");

    // Another program's shared library: the C library this test runs on.
    Dl_info info;
    // dladdr gives the path of the object that holds the address, or returns 0. That file is a
    // sound shared object, so it is refused only for the header it lacks.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&std::strlen), &info), 0);
    EXPECT_CONTAINS(Load(info.dli_fname), "it has no zandelorix_module header");

    // A file that cannot be opened gets the system's reason, not the words for a file that is no
    // module.
    EXPECT_CONTAINS(Load(dir_ / "missing.so"),
                    "cannot read " + (dir_ / "missing.so") + ": No such file or directory");
}

}  // namespace
}  // namespace handset
