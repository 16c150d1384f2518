// Reading the ELF files modules come in, for both loaders: the native one
// checks a shared object for the host before dlopen maps what its headers
// name, the ARM one reads the image it copies into emulated memory. One
// reader over the 32- and 64-bit records of <elf.h>; every read is of bytes
// first found to lie in the file, and a file that is not what a loader
// takes is told in the same words by both, with each loader's own words
// for what it takes instead.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace handset {

// The records of each word size by their <elf.h> names: Elf32, Elf64.
#define ZX_ELF_RECORDS(bits)                                    \
    struct Elf##bits {                                          \
        using Ehdr = Elf##bits##_Ehdr;                          \
        using Phdr = Elf##bits##_Phdr;                          \
        using Shdr = Elf##bits##_Shdr;                          \
        using Sym = Elf##bits##_Sym;                            \
        using Dyn = Elf##bits##_Dyn;                            \
        using Rel = Elf##bits##_Rel;                            \
        using Address = Elf##bits##_Addr;                       \
        static constexpr unsigned char kClass = ELFCLASS##bits; \
    };
ZX_ELF_RECORDS(32)
ZX_ELF_RECORDS(64)
#undef ZX_ELF_RECORDS

// Those of the computer the handset runs on.
using HostElf = std::conditional_t<sizeof(void *) == 8, Elf64, Elf32>;

// Records are copied as they lie in the file: both loaders take
// little-endian files only, as the computers the handset runs on are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "ELF records are read in the host's byte order");

// The name of an ELF machine number, for messages: "x86-64", "ARM".
inline const char *MachineName(uint16_t machine) {
    switch (machine) {
        case EM_386: return "x86";
        case EM_MIPS: return "MIPS";
        case EM_PPC: return "PowerPC";
        case EM_ARM: return "ARM";
        case EM_X86_64: return "x86-64";
        case EM_AARCH64: return "AArch64";
        case EM_RISCV: return "RISC-V";
        default: return "another machine";
    }
}

// What a loader takes: a position-independent object (ELF type ET_DYN)
// for `machine`, of the reader's word size, little-endian; and the
// loader's words for a file that is something else.
struct ElfExpectation {
    uint16_t machine;               // EM_NONE: any
    std::string other_word_size;    // the file is of the other word size
    std::string unknown_word_size;  // its word size is neither
    std::string big_endian;         // it is not little-endian
    std::string machine_here;       // "built for ARM (machine 40), not for " this
    std::string not_of_type;        // before " (ELF type 2); "
    std::string type_advice;        // after it
};

// Words both loaders give.
inline constexpr char kElfHeaderCutShort[] = "truncated: the ELF header is cut short";
inline constexpr char kNoLoadableSegment[] = "malformed: no loadable segment";
inline constexpr char kNoDynamicSection[] =
    "not a loadable module: no dynamic section with relocations and symbols";

template <typename Elf>
class ElfReader {
public:
    using Ehdr = typename Elf::Ehdr;
    using Phdr = typename Elf::Phdr;
    using Shdr = typename Elf::Shdr;
    using Sym = typename Elf::Sym;
    using Address = typename Elf::Address;

    explicit ElfReader(const std::vector<uint8_t> &file) : file_(file) {
        if (Holds(0, sizeof header_)) header_ = Read<Ehdr>(0);
    }

    // Whether the `count` bytes at `offset` lie in the file.
    bool Holds(uint64_t offset, uint64_t count) const {
        return offset <= file_.size() && count <= file_.size() - offset;
    }
    // The record at `offset`, whose bytes Holds.
    template <typename Record>
    Record Read(uint64_t offset) const {
        Record record;
        std::memcpy(&record, file_.data() + offset, sizeof record);
        return record;
    }
    // The zero-terminated text at `offset` into the `size` bytes of the
    // string table at `table`, which Holds; false unless it ends there.
    bool TextAt(uint64_t table, uint64_t size, uint64_t offset, std::string &text) const {
        if (offset >= size) return false;
        const char *start = reinterpret_cast<const char *>(file_.data()) + table + offset;
        const void *end = std::memchr(start, '\0', size - offset);
        if (end == nullptr) return false;
        text.assign(start, static_cast<const char *>(end) - start);
        return true;
    }

    // Why the file is not what `expected` takes, or why its program
    // headers cannot be read; "" when they can.
    std::string HeaderProblem(const ElfExpectation &expected) const {
        if (!Holds(0, SELFMAG) || std::memcmp(file_.data(), ELFMAG, SELFMAG) != 0) {
            return "not an ELF file";
        }
        if (!Holds(0, EI_NIDENT)) return kElfHeaderCutShort;
        if (file_[EI_CLASS] != Elf::kClass) {
            return file_[EI_CLASS] == kOtherClass ? expected.other_word_size
                                                  : expected.unknown_word_size;
        }
        if (file_[EI_DATA] != ELFDATA2LSB) return expected.big_endian;
        if (!Holds(0, sizeof(Ehdr))) return kElfHeaderCutShort;
        if (expected.machine != EM_NONE && header_.e_machine != expected.machine) {
            return std::string("built for ") + MachineName(header_.e_machine) + " (machine " +
                   std::to_string(header_.e_machine) + "), not for " + expected.machine_here;
        }
        if (header_.e_type != ET_DYN) {
            return expected.not_of_type + " (ELF type " + std::to_string(header_.e_type) + "); " +
                   expected.type_advice;
        }
        if (header_.e_phnum > 0 && header_.e_phentsize != sizeof(Phdr)) {
            return "malformed: program headers of an unexpected size";
        }
        if (!Holds(header_.e_phoff, uint64_t{header_.e_phnum} * sizeof(Phdr))) {
            return "truncated: the program headers lie past the end of the file";
        }
        return "";
    }

    // The file's header, to be relied on once HeaderProblem said nothing.
    const Ehdr &header() const { return header_; }
    uint32_t ProgramHeaderCount() const { return header_.e_phnum; }
    Phdr ProgramHeader(uint32_t index) const {
        return Read<Phdr>(header_.e_phoff + uint64_t{index} * sizeof(Phdr));
    }

    // Why loadable segment `index` cannot be mapped from the file; "" when
    // it can.
    std::string LoadableProblem(uint32_t index, const Phdr &segment) const {
        if (segment.p_filesz > segment.p_memsz) {
            return "malformed: a segment holds more file bytes than memory";
        }
        if (!Holds(segment.p_offset, segment.p_filesz)) {
            return "truncated: segment " + std::to_string(index) + " lies past the end of the file";
        }
        return "";
    }
    std::string DynamicProblem(const Phdr &dynamic) const {
        if (!Holds(dynamic.p_offset, dynamic.p_filesz)) {
            return "truncated: the dynamic section lies past the end of the file";
        }
        return "";
    }

    // The section headers, or none where the file has none that can be
    // read; a module loads without them.
    std::vector<Shdr> SectionHeaders() const {
        uint64_t bytes = uint64_t{header_.e_shnum} * sizeof(Shdr);
        if (std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0 || bytes == 0 ||
            header_.e_shentsize != sizeof(Shdr) || !Holds(header_.e_shoff, bytes)) {
            return {};
        }
        std::vector<Shdr> sections(header_.e_shnum);
        std::memcpy(sections.data(), file_.data() + header_.e_shoff, bytes);
        return sections;
    }

    // The function symbols of the file's symbol table by value, so that
    // traces can name routines; none for a stripped file.
    std::map<Address, std::string> FunctionSymbols() const {
        std::map<Address, std::string> names;
        std::vector<Shdr> sections = SectionHeaders();
        for (const Shdr &symbols : sections) {
            if (symbols.sh_type != SHT_SYMTAB || symbols.sh_link >= sections.size() ||
                !Holds(symbols.sh_offset, symbols.sh_size)) {
                continue;
            }
            const Shdr &strings = sections[symbols.sh_link];
            if (!Holds(strings.sh_offset, strings.sh_size)) continue;
            for (uint64_t at = 0; at + sizeof(Sym) <= symbols.sh_size; at += sizeof(Sym)) {
                Sym symbol = Read<Sym>(symbols.sh_offset + at);
                std::string name;
                if ((symbol.st_info & 0xf) == STT_FUNC &&
                    TextAt(strings.sh_offset, strings.sh_size, symbol.st_name, name)) {
                    names[symbol.st_value] = name;
                }
            }
        }
        return names;
    }

private:
    static constexpr unsigned char kOtherClass =
        Elf::kClass == ELFCLASS32 ? ELFCLASS64 : ELFCLASS32;

    const std::vector<uint8_t> &file_;
    Ehdr header_{};
};

}  // namespace handset
