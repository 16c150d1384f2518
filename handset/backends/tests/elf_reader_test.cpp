// The ELF reader both loaders stand on, at both word sizes, on a small
// object made here: each damage to its headers named in the words given
// for it, no read past the end of a file cut short or pointing beyond it,
// and the routine names found where the symbol table is sound.
#include "handset/backends/elf_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace handset {
namespace {

// Each field holds a wording of the test's own, so a message shows which field the reader put
// where: an ET_EXEC file gives "not ours (ELF type 2); link it right". EM_ARM has to match the
// e_machine that Make writes, or the intact object would be refused.
const ElfExpectation kExpected{EM_ARM,         "of the other word size", "of no word size",
                               "big-endian",   "the test's CPU",         "not ours",
                               "link it right"};

// The object's strings: the last name runs to the end of its table.
const char kStrings[] = "\0speak\0table\0unended";
// Offsets into kStrings, to be recounted when a name changes: the empty name takes byte 0, speak
// bytes 1 to 5 and its zero byte 6, so table starts at 7 and unended at 13.
constexpr uint32_t kSpeak = 1, kTable = 7, kUnended = 13;
constexpr uint64_t kUnendedAddress = 0xc0;
// sizeof counts the literal's own terminator, 21 bytes in all; without it the table has 20 and
// stops at the last letter of unended (13 + 7 = 20).
constexpr uint32_t kStringBytes = sizeof kStrings - 1;  // no terminator after "unended"
constexpr uint64_t kSpeakAddress = 0x40;

// A position-independent ARM object of the word size: one loadable
// segment over all of it, a dynamic segment, and a symbol table with a
// routine, a data object and a routine whose name is not terminated.
template <typename Elf>
struct TinyObject {
    using Ehdr = typename Elf::Ehdr;
    using Phdr = typename Elf::Phdr;
    using Shdr = typename Elf::Shdr;
    using Sym = typename Elf::Sym;
    using Dyn = typename Elf::Dyn;

    // Each part starts where the one before it ends, with no gaps. For Elf32 the offsets are 52,
    // 116, 132, 196 and 216, and the file has 336 bytes; for Elf64 they are 64, 176, 208, 304 and
    // 324, and it has 516. The cases cut and edit by these names, so a part added here must keep
    // the chain.
    static constexpr uint64_t kPrograms = sizeof(Ehdr);
    static constexpr uint64_t kDynamic = kPrograms + 2 * sizeof(Phdr);
    static constexpr uint64_t kSymbols = kDynamic + 2 * sizeof(Dyn);
    static constexpr uint64_t kStringTable = kSymbols + 4 * sizeof(Sym);
    static constexpr uint64_t kSections = kStringTable + kStringBytes;
    static constexpr uint64_t kBytes = kSections + 3 * sizeof(Shdr);

    // The vector starts zeroed, and what is not written is meant to stay zero: symbol 0, section
    // header 0 and both dynamic entries. Section header 0 follows the strings directly, so the
    // byte after the string table is a zero, which the longer string table in the symbol cases
    // relies on.
    static std::vector<uint8_t> Make() {
        std::vector<uint8_t> file(kBytes);
        Ehdr header{};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = Elf::kClass;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = EM_ARM;
        header.e_phoff = kPrograms;
        header.e_phentsize = sizeof(Phdr);
        header.e_phnum = 2;
        header.e_shoff = kSections;
        header.e_shentsize = sizeof(Shdr);
        header.e_shnum = 3;
        Put(file, 0, header);
        Put(file, kPrograms, Segment(PT_LOAD, 0, kBytes));
        Put(file, kPrograms + sizeof(Phdr), Segment(PT_DYNAMIC, kDynamic, 2 * sizeof(Dyn)));
        Put(file, kSymbols + 1 * sizeof(Sym), Symbol(kSpeak, STT_FUNC, kSpeakAddress));
        Put(file, kSymbols + 2 * sizeof(Sym), Symbol(kTable, STT_OBJECT, 0x80));
        Put(file, kSymbols + 3 * sizeof(Sym), Symbol(kUnended, STT_FUNC, kUnendedAddress));
        std::memcpy(file.data() + kStringTable, kStrings, kStringBytes);
        // The link is the index of the string table's section header, 2, where the symbols' names
        // are looked up.
        Put(file, kSections + 1 * sizeof(Shdr), Section(SHT_SYMTAB, kSymbols, 4 * sizeof(Sym), 2));
        Put(file, kSections + 2 * sizeof(Shdr), Section(SHT_STRTAB, kStringTable, kStringBytes, 0));
        return file;
    }

    // Copies bytes instead of writing through a pointer, as an offset need not suit the record's
    // alignment: the Elf64 section headers start at 324, which 8 does not divide. Bounds are not
    // checked, so the whole record must fit in the file at `at`.
    template <typename Record>
    static void Put(std::vector<uint8_t> &file, uint64_t at, const Record &record) {
        std::memcpy(file.data() + at, &record, sizeof record);
    }
    // Changes the record at `at` in place.
    template <typename Record>
    static void Edit(std::vector<uint8_t> &file, uint64_t at,
                     const std::function<void(Record &)> &change) {
        // The change works on an aligned copy, which Put then writes back. The record must lie
        // wholly inside the file for the read as well.
        Record record;
        std::memcpy(&record, file.data() + at, sizeof record);
        change(record);
        Put(file, at, record);
    }
    static void EditHeader(std::vector<uint8_t> &file, const std::function<void(Ehdr &)> &change) {
        Edit<Ehdr>(file, 0, change);
    }
    static void EditLoadable(std::vector<uint8_t> &file,
                             const std::function<void(Phdr &)> &change) {
        Edit<Phdr>(file, kPrograms, change);
    }

private:
    static Phdr Segment(uint32_t type, uint64_t offset, uint64_t size) {
        Phdr segment{};
        segment.p_type = type;
        segment.p_offset = offset;
        // The sizes start equal, so lowering p_memsz by one is enough to make the file bytes the
        // larger.
        segment.p_filesz = segment.p_memsz = size;
        return segment;
    }
    static Sym Symbol(uint32_t name, unsigned char type, uint64_t value) {
        Sym symbol{};
        symbol.st_name = name;
        // ELF packs binding and type alike at both word sizes, so the 32-bit macro serves Elf64
        // too: STB_GLOBAL (1) above STT_FUNC (2) gives 0x12.
        symbol.st_info = ELF32_ST_INFO(STB_GLOBAL, type);
        symbol.st_value = value;
        // Index 0 would be SHN_UNDEF and make the symbol an undefined one.
        symbol.st_shndx = 1;
        return symbol;
    }
    // Fields not set here stay 0, sh_entsize among them, so the intact case also holds the reader
    // to finding the names without it.
    static Shdr Section(uint32_t type, uint64_t offset, uint64_t size, uint32_t link) {
        Shdr section{};
        section.sh_type = type;
        section.sh_offset = offset;
        section.sh_size = size;
        section.sh_link = link;
        return section;
    }
};

template <typename Elf>
class ElfReaderTest : public ::testing::Test {
protected:
    using Object = TinyObject<Elf>;
    using Ehdr = typename Elf::Ehdr;
    using Phdr = typename Elf::Phdr;
    using Change = std::function<void(std::vector<uint8_t> &)>;

    // Each case gets a newly made object, so no damage carries over into the next one.
    static std::vector<uint8_t> Changed(const Change &change) {
        std::vector<uint8_t> file = Object::Make();
        change(file);
        return file;
    }
    // The size is captured by value, because the returned function runs after this call has ended.
    static Change CutTo(uint64_t size) {
        return [size](std::vector<uint8_t> &file) { file.resize(size); };
    }
    static constexpr unsigned char kOtherClass =
        Elf::kClass == ELFCLASS32 ? ELFCLASS64 : ELFCLASS32;
    // An offset at the top of the word size's range, which no bounds
    // check may wrap around.
    static constexpr uint64_t kTopOffset = std::numeric_limits<typename Elf::Address>::max();
};

// GoogleTest asks GetName for each type's label, so the suites appear as ElfReaderTest/Elf32 and
// ElfReaderTest/Elf64 and not under a bare index.
struct WordSizeName {
    template <typename Elf>
    static std::string GetName(int) {
        return Elf::kClass == ELFCLASS32 ? "Elf32" : "Elf64";
    }
};
using WordSizes = ::testing::Types<Elf32, Elf64>;
TYPED_TEST_SUITE(ElfReaderTest, WordSizes, WordSizeName);

TYPED_TEST(ElfReaderTest, EachDamageToTheHeadersIsNamed) {
    using Object = typename TestFixture::Object;
    using Ehdr = typename TestFixture::Ehdr;
    // The inner function keeps its own copy of `change`, since the parameter is gone by the time
    // the case runs.
    auto header = [](std::function<void(Ehdr &)> change) {
        return [change](std::vector<uint8_t> &file) { Object::EditHeader(file, change); };
    };
    auto ident = [](int index, unsigned char value) {
        return [=](std::vector<uint8_t> &file) { file[index] = value; };
    };
    // The cuts stop one byte short of what a check needs: 3 bytes for the magic, 15 for the
    // identification, 51 or 63 for the whole header, and 115 or 175 for the two program headers.
    const struct {
        const char *what;
        typename TestFixture::Change change;
        std::string problem;
    } cases[] = {
        {"intact", [](auto &) {}, ""},
        {"empty", TestFixture::CutTo(0), "not an ELF file"},
        {"magic cut", TestFixture::CutTo(SELFMAG - 1), "not an ELF file"},
        {"magic wrong", ident(1, 'e'), "not an ELF file"},
        {"identification cut", TestFixture::CutTo(EI_NIDENT - 1), kElfHeaderCutShort},
        {"header cut", TestFixture::CutTo(sizeof(Ehdr) - 1), kElfHeaderCutShort},
        {"other word size", ident(EI_CLASS, TestFixture::kOtherClass), "of the other word size"},
        {"no word size", ident(EI_CLASS, ELFCLASSNONE), "of no word size"},
        {"big-endian", ident(EI_DATA, ELFDATA2MSB), "big-endian"},
        {"no byte order", ident(EI_DATA, ELFDATANONE), "big-endian"},
        {"other machine", header([](Ehdr &h) { h.e_machine = EM_AARCH64; }),
         "built for AArch64 (machine 183), not for the test's CPU"},
        {"unnamed machine", header([](Ehdr &h) { h.e_machine = 0x1234; }),
         "built for another machine (machine 4660), not for the test's CPU"},
        {"a program", header([](Ehdr &h) { h.e_type = ET_EXEC; }),
         "not ours (ELF type 2); link it right"},
        {"program header size", header([](Ehdr &h) { ++h.e_phentsize; }),
         "malformed: program headers of an unexpected size"},
        {"no program headers, any size", header([](Ehdr &h) {
             // With no entries to step through, their size must not matter; a wrong size is
             // refused only when there are program headers.
             h.e_phnum = 0;
             h.e_phentsize = 1;
         }),
         ""},
        {"program headers cut", TestFixture::CutTo(Object::kDynamic - 1),
         "truncated: the program headers lie past the end of the file"},
        {"program headers beyond", header([](Ehdr &h) { h.e_phoff = TestFixture::kTopOffset; }),
         "truncated: the program headers lie past the end of the file"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file = TestFixture::Changed(c.change);
        // The whole text is compared, so a change of the reader's wording has to be made in the
        // table as well.
        EXPECT_EQ(ElfReader<TypeParam>(file).HeaderProblem(kExpected), c.problem) << c.what;
    }
}

TYPED_TEST(ElfReaderTest, SegmentsPastTheEndOrLargerInTheFileThanInMemoryAreNamed) {
    using Object = typename TestFixture::Object;
    using Phdr = typename TestFixture::Phdr;
    auto loadable = [](std::function<void(Phdr &)> change) {
        return [change](std::vector<uint8_t> &file) { Object::EditLoadable(file, change); };
    };
    // Both checks run on every file, so damage to one segment must not be blamed on the other. The
    // dynamic segment ends at kSymbols and the loadable one at the end of the file: a cut to
    // kSymbols spoils only the loadable one, and one byte less spoils both. At the top offset a
    // 32-bit sum would wrap, 0xffffffff + 336 giving 335, and seem to fit.
    const struct {
        const char *what;
        typename TestFixture::Change change;
        std::string loadable_problem, dynamic_problem;
    } cases[] = {
        {"intact", [](auto &) {}, "", ""},
        {"cut in the dynamic section", TestFixture::CutTo(Object::kSymbols - 1),
         "truncated: segment 0 lies past the end of the file",
         "truncated: the dynamic section lies past the end of the file"},
        {"cut after it", TestFixture::CutTo(Object::kSymbols),
         "truncated: segment 0 lies past the end of the file", ""},
        {"more file bytes than memory", loadable([](Phdr &p) { --p.p_memsz; }),
         "malformed: a segment holds more file bytes than memory", ""},
        {"memory beyond the file bytes", loadable([](Phdr &p) { p.p_memsz *= 2; }), "", ""},
        {"offset at the top", loadable([](Phdr &p) { p.p_offset = TestFixture::kTopOffset; }),
         "truncated: segment 0 lies past the end of the file", ""},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file = TestFixture::Changed(c.change);
        ElfReader<TypeParam> elf(file);
        // Asserted before headers 0 and 1 are read below; even the shortest cut here leaves both
        // in the file.
        ASSERT_EQ(elf.ProgramHeaderCount(), 2u) << c.what;
        EXPECT_EQ(elf.LoadableProblem(0, elf.ProgramHeader(0)), c.loadable_problem) << c.what;
        EXPECT_EQ(elf.DynamicProblem(elf.ProgramHeader(1)), c.dynamic_problem) << c.what;
    }
}

TYPED_TEST(ElfReaderTest, RoutineNamesComeFromASoundSymbolTableOnly) {
    using Object = typename TestFixture::Object;
    using Shdr = typename Object::Shdr;
    using Ehdr = typename TestFixture::Ehdr;
    using Names = std::map<typename TypeParam::Address, std::string>;
    auto header = [](std::function<void(Ehdr &)> change) {
        return [change](std::vector<uint8_t> &file) { Object::EditHeader(file, change); };
    };
    // Section header 1 describes the symbols and header 2 the strings, in the order Make writes
    // them.
    auto symbol_table = [](std::function<void(Shdr &)> change) {
        return [change](std::vector<uint8_t> &file) {
            Object::template Edit<Shdr>(file, Object::kSections + sizeof(Shdr), change);
        };
    };
    auto string_table = [](std::function<void(Shdr &)> change) {
        return [change](std::vector<uint8_t> &file) {
            Object::template Edit<Shdr>(file, Object::kSections + 2 * sizeof(Shdr), change);
        };
    };
    const Names speak = {{kSpeakAddress, "speak"}};
    // FunctionSymbols gives no reason for a failure, so damage shows as an empty map. A link of 3
    // is one past the last of the three section headers. The cut by one byte harms only the string
    // table's header and leaves symbols and strings whole, yet no name may come back.
    const struct {
        const char *what;
        typename TestFixture::Change change;
        Names names;
    } cases[] = {
        // The data object is no routine; the unterminated name is left out.
        {"intact", [](auto &) {}, speak},
        {"not ELF", [](auto &file) { file[0] = 0; }, {}},
        {"no section headers", header([](Ehdr &h) { h.e_shnum = 0; }), {}},
        {"section headers cut", TestFixture::CutTo(Object::kBytes - 1), {}},
        {"section headers of another size", header([](Ehdr &h) { ++h.e_shentsize; }), {}},
        {"section headers beyond",
         header([](Ehdr &h) { h.e_shoff = TestFixture::kTopOffset; }),
         {}},
        {"string table missing", symbol_table([](Shdr &s) { s.sh_link = 3; }), {}},
        {"symbols past the end",
         symbol_table([](Shdr &s) { s.sh_offset = TestFixture::kTopOffset; }),
         {}},
        // The byte after the table is a zero, which ends the last name
        // only once the table holds it.
        {"string table one byte longer",
         string_table([](Shdr &s) { s.sh_size += 1; }),
         {{kSpeakAddress, "speak"}, {kUnendedAddress, "unended"}}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file = TestFixture::Changed(c.change);
        // Comparing whole maps also catches a name too many, such as the data object's at 0x80.
        EXPECT_EQ(ElfReader<TypeParam>(file).FunctionSymbols(), c.names) << c.what;
    }
}

}  // namespace
}  // namespace handset
