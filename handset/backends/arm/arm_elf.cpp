/*
 * Turns the bytes of a module file into an ArmImage, or into one sentence saying why the handset
 * cannot run it. LooksLikeArmImage is a quick test of the first bytes; ParseArmImage does the full
 * check through Parser, whose steps run in a fixed order and stop at the first failure. The
 * segments come early, because they give the block size and the map from image addresses to file
 * offsets that the later steps use. The dynamic entries are gathered into a DynamicTable first,
 * and relocations and symbols are then read through it.
 */
#include "handset/backends/arm/arm_elf.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "handset/backends/elf_reader.h"
#include "handset/services/hex.h"

namespace handset::arm {
namespace {

// Used for the error text in RelocationTable: apart from the default, these are types the handset
// refuses, named so that the message tells more than a number.
const char *RelocationName(uint32_t type) {
    switch (type) {
        case R_ARM_ABS32: return "R_ARM_ABS32";
        case R_ARM_REL32: return "R_ARM_REL32";
        case R_ARM_COPY: return "R_ARM_COPY";
        case R_ARM_GLOB_DAT: return "R_ARM_GLOB_DAT";
        case R_ARM_JUMP_SLOT: return "R_ARM_JUMP_SLOT";
        case R_ARM_TLS_DTPMOD32: return "R_ARM_TLS_DTPMOD32";
        default: return "unknown";
    }
}

// What the handset's CPU runs, and the words for a file it would not.
const ElfExpectation &ArmExpectation() {
    static const ElfExpectation expected{
        EM_ARM,
        "a 64-bit ELF file; the handset's CPU runs 32-bit ARM images",
        "not a 32-bit ELF file",
        "a big-endian ELF file; the handset's CPU is little-endian",
        "the handset's ARM CPU",
        "not position independent",
        "the handset loads images linked with -pie"};
    return expected;
}

// What the dynamic section says, gathered before any of it is used because the entries may come in
// any order. Tables are given by image address and sizes in bytes. The has_ flags are kept apart
// from the addresses because 0 is a valid image address. rel_entry starts at the expected size, so
// a file without a DT_RELENT entry still passes the check in RelocationTable.
struct DynamicTable {
    uint32_t rel = 0, rel_size = 0, rel_entry = sizeof(Elf32_Rel);
    uint32_t plt_rel = 0, plt_rel_size = 0;
    uint32_t hash = 0, symbols = 0, strings = 0, strings_size = 0;
    bool has_rel = false, has_plt_rel = false, has_hash = false, has_symbols = false,
         has_strings = false;
};

class Parser {
public:
    // Keeps references to the caller's image and error, which must outlive the parser;
    // ParseArmImage uses it as a temporary within one statement.
    Parser(const std::vector<uint8_t> &file, ArmImage &image, std::string &error)
        : in_(file), image_(image), error_(error) {}

    bool Run() {
        // The order matters: FileOffsetOf needs the segments, and the bounds checks on relocations
        // and on the module header need block_size. Sizes cannot fail, so the comma expression
        // turns it into true.
        return Header() && Segments() && Dynamic() && Relocations() && Symbols() && (Sizes(), true);
    }

private:
    // Returns false so that a caller can record the reason and leave in one return statement.
    bool Fail(const std::string &what) {
        error_ = what;
        return false;
    }

    bool Header() {
        std::string problem = in_.HeaderProblem(ArmExpectation());
        return problem.empty() || Fail(problem);
    }

    bool Segments() {
        for (uint32_t i = 0; i < in_.ProgramHeaderCount(); ++i) {
            Elf32_Phdr segment = in_.ProgramHeader(i);
            if (segment.p_type == PT_DYNAMIC) {
                dynamic_ = segment;  // checked once the segments are known
                // With several PT_DYNAMIC headers the last one counts.
                has_dynamic_ = true;
            }
            if (segment.p_type == PT_LOAD && !TakeLoadable(i, segment)) return false;
        }
        if (image_.segments.empty()) return Fail(kNoLoadableSegment);
        return IsOneBlockFromZero();
    }

    bool TakeLoadable(uint32_t index, const Elf32_Phdr &header) {
        std::string problem = in_.LoadableProblem(index, header);
        if (!problem.empty()) return Fail(problem);
        ImageSegment segment{header.p_vaddr, header.p_offset, header.p_filesz, header.p_memsz};
        // Added in 64 bits, so a segment at 0xfffff000 with 0x2000 bytes ends at 0x100001000 and
        // is refused below; in 32 bits it would wrap to 0x1000 and seem to fit.
        uint64_t segment_end = uint64_t{segment.address} + segment.memory_size;
        if (segment_end > kMaxImageBytes) {
            return Fail("the image does not fit: it needs " + std::to_string(segment_end) +
                        " bytes, the handset gives a module at most " +
                        std::to_string(kMaxImageBytes));
        }
        // Segments taken earlier have passed the size limit, so their 32-bit sums here cannot
        // wrap. The ranges exclude their ends: one segment ending at 0x1000 and another starting
        // there do not overlap.
        for (const ImageSegment &other : image_.segments) {
            if (segment.address < other.address + other.memory_size &&
                other.address < segment_end) {
                return Fail("malformed: loadable segments overlap");
            }
        }
        image_.segments.push_back(segment);
        return true;
    }

    // The block the segments make, which the image's own addresses count
    // from: its first routine lies at 0.
    bool IsOneBlockFromZero() {
        // Works for segments in any order and allows gaps between them: 0 to 0x1000 and 0x2000 to
        // 0x2400 give a block of 0x2400 bytes. ArmMachine::Load zeroes the whole block first, so a
        // gap reads as zero.
        uint64_t lowest = UINT64_MAX, end = 0;
        for (const ImageSegment &segment : image_.segments) {
            lowest = std::min<uint64_t>(lowest, segment.address);
            end = std::max(end, uint64_t{segment.address} + segment.memory_size);
        }
        if (lowest != 0) {
            return Fail(
                "the image does not start at address 0, where its "
                "first routine must lie (link with the handset's "
                "linker script)");
        }
        if (end == 0) return Fail("malformed: the image is empty");
        // The cast loses nothing, as TakeLoadable has held every segment end to kMaxImageBytes.
        image_.block_size = uint32_t(end);
        return true;
    }

    // File offset of `count` bytes at image address `address`, if they lie
    // in the file part of one segment.
    bool FileOffsetOf(uint32_t address, uint64_t count, uint64_t &offset) const {
        for (const ImageSegment &segment : image_.segments) {
            if (address < segment.address) continue;
            uint64_t into = address - segment.address;
            // Compares by subtraction, so a huge count cannot overflow; the first test keeps the
            // subtraction from wrapping. For a segment at 0x1000 with file offset 0x800 and 0x200
            // file bytes, address 0x1180 and count 0x80 give into = 0x180, exactly 0x80 bytes left
            // and offset 0x980. The zeroed tail past file_size never matches, since it has no
            // bytes in the file.
            if (into > segment.file_size || count > segment.file_size - into) {
                continue;
            }
            offset = segment.file_offset + into;
            return true;
        }
        return false;
    }

    bool Dynamic() {
        if (!has_dynamic_) return Fail(kNoDynamicSection);
        std::string problem = in_.DynamicProblem(dynamic_);
        if (!problem.empty()) return Fail(problem);
        // Ends at DT_NULL or at the end of the section's file bytes, whichever comes first; a last
        // entry that is cut short is not read.
        for (uint32_t at = 0; at + sizeof(Elf32_Dyn) <= dynamic_.p_filesz;
             at += sizeof(Elf32_Dyn)) {
            auto entry = in_.Read<Elf32_Dyn>(dynamic_.p_offset + at);
            if (entry.d_tag == DT_NULL) return true;
            if (!TakeDynamicEntry(entry.d_tag, entry.d_un.d_val)) return false;
        }
        return true;
    }

    // Stores values without following any address, because the matching size may come in a later
    // entry. Tags that rule the file out fail at once, and tags not listed are ignored.
    bool TakeDynamicEntry(Elf32_Sword tag, uint32_t value) {
        switch (tag) {
            case DT_NEEDED:
                return Fail("needs a shared library; a module must bring everything it uses");
            case DT_PLTRELSZ: table_.plt_rel_size = value; break;
            case DT_HASH:
                table_.hash = value;
                table_.has_hash = true;
                break;
            case DT_STRTAB:
                table_.strings = value;
                table_.has_strings = true;
                break;
            case DT_SYMTAB:
                table_.symbols = value;
                table_.has_symbols = true;
                break;
            case DT_RELA:
                return Fail(
                    "has RELA relocations; the handset applies REL relocations of type "
                    "R_ARM_RELATIVE only");
            case DT_STRSZ: table_.strings_size = value; break;
            case DT_SYMENT:
                // Symbols steps through the table by sizeof(Elf32_Sym), so another size would make
                // it read the wrong fields.
                if (value != sizeof(Elf32_Sym))
                    return Fail("malformed: symbols of an unexpected size");
                break;
            case DT_REL:
                table_.rel = value;
                table_.has_rel = true;
                break;
            case DT_RELSZ: table_.rel_size = value; break;
            case DT_RELENT: table_.rel_entry = value; break;
            case DT_JMPREL:
                table_.plt_rel = value;
                table_.has_plt_rel = true;
                break;
            default: break;
        }
        return true;
    }

    // Runs once for the ordinary table and once for the PLT's. Both use the REL layout, where the
    // addend is the word already in the image, so the offset is all that has to be kept.
    bool RelocationTable(uint32_t address, uint32_t size) {
        if (table_.rel_entry != sizeof(Elf32_Rel)) {
            return Fail("malformed: relocations of an unexpected size");
        }
        uint64_t offset = 0;
        if (!FileOffsetOf(address, size, offset)) {
            return Fail(
                "truncated or malformed: the relocation table lies "
                "outside the image's file bytes");
        }
        // A missing size entry leaves size at 0, and the loop then does nothing.
        for (uint32_t at = 0; at + sizeof(Elf32_Rel) <= size; at += sizeof(Elf32_Rel)) {
            auto relocation = in_.Read<Elf32_Rel>(offset + at);
            uint32_t where = relocation.r_offset;
            uint32_t type = ELF32_R_TYPE(relocation.r_info);
            if (type == R_ARM_NONE) continue;
            if (type != R_ARM_RELATIVE) {
                return Fail("has a relocation of type " + std::to_string(type) + " (" +
                            RelocationName(type) + ") at " + Hex(where) +
                            "; the handset applies R_ARM_RELATIVE only");
            }
            // The whole word must lie in the block, because ArmMachine::Load patches four bytes
            // there with no check of its own. The 64-bit sum keeps an offset near the top of the
            // range from wrapping to a small one.
            if (uint64_t{where} + 4 > image_.block_size) {
                return Fail("malformed: a relocation at " + Hex(where) + " lies outside the image");
            }
            image_.relative_relocations.push_back(where);
        }
        return true;
    }

    bool Relocations() {
        if (table_.has_rel && !RelocationTable(table_.rel, table_.rel_size)) {
            return false;
        }
        if (table_.has_plt_rel && !RelocationTable(table_.plt_rel, table_.plt_rel_size)) {
            return false;
        }
        return true;
    }

    bool Symbols() {
        if (!table_.has_hash || !table_.has_symbols || !table_.has_strings) {
            return Fail(
                "exports no symbols: the module header zandelorix_module "
                "cannot be found (link with --hash-style=sysv and "
                "--export-dynamic-symbol=zandelorix_module)");
        }
        // Of the hash table only the two leading words are needed, hence 8 bytes; buckets and
        // chains are not read, since the symbols are gone through one by one.
        uint64_t hash = 0, symbols = 0, strings = 0;
        if (!FileOffsetOf(table_.hash, 8, hash) ||
            !FileOffsetOf(table_.strings, table_.strings_size, strings)) {
            return Fail("truncated or malformed: the symbol tables lie outside the image");
        }
        // The hash table's second word: how many symbols there are.
        uint32_t count = in_.Read<uint32_t>(hash + 4);
        // The product is taken in 64 bits: a count of 0x10000000 times 16 bytes would be 0 in 32
        // bits and pass the check.
        if (!FileOffsetOf(table_.symbols, uint64_t{count} * sizeof(Elf32_Sym), symbols)) {
            return Fail("truncated or malformed: the symbol table lies outside the image");
        }
        bool found = false;
        // Entry 0 of an ELF symbol table is the reserved empty one.
        for (uint32_t i = 1; i < count; ++i) {
            auto symbol = in_.Read<Elf32_Sym>(symbols + uint64_t{i} * sizeof(Elf32_Sym));
            std::string name;
            if (!in_.TextAt(strings, table_.strings_size, symbol.st_name, name)) {
                return Fail("malformed: a symbol name lies outside the string table");
            }
            // An undefined symbol would need a linker at load time, and the handset has none for
            // modules: services are reached through the header's table instead. Unnamed undefined
            // entries are let through.
            if (symbol.st_shndx == SHN_UNDEF && !name.empty()) {
                return Fail("needs the symbol " + name + ", which the handset does not provide");
            }
            if (name != "zandelorix_module") continue;
            // Guarantees the full header inside the block, which ArmMachine::PlaceHeader relies on
            // when it reads the fields. What the header contains is checked there.
            if (uint64_t{symbol.st_value} + kHeaderBytes > image_.block_size) {
                return Fail("malformed: the module header lies outside the image");
            }
            image_.header_address = symbol.st_value;
            found = true;
        }
        if (!found) {
            return Fail(
                "exports no module header zandelorix_module: not a "
                "Zandelorix module");
        }
        return true;
    }

    // Sizes by kind and routine names from the section headers, when the
    // file has them; neither is needed to load it.
    void Sizes() {
        image_.function_symbols = in_.FunctionSymbols();
        for (const Elf32_Shdr &section : in_.SectionHeaders()) {
            // Sections without SHF_ALLOC, such as debug information, take no room on the handset.
            // Loader tables often do have the flag and would otherwise count as text or data.
            if (!(section.sh_flags & SHF_ALLOC) || IsLoaderTable(section.sh_type)) continue;
            // Tested before SHF_WRITE, because zeroed data is normally writable too and would be
            // counted as data.
            if (section.sh_type == SHT_NOBITS) {
                image_.bss_bytes += section.sh_size;
            } else if (section.sh_flags & SHF_WRITE) {
                image_.data_bytes += section.sh_size;
            } else {
                image_.text_bytes += section.sh_size;
            }
        }
    }

    // The tables the loader reads, which the module's own code does not.
    static bool IsLoaderTable(uint32_t type) {
        return type == SHT_SYMTAB || type == SHT_STRTAB || type == SHT_HASH ||
               type == SHT_DYNAMIC || type == SHT_REL || type == SHT_DYNSYM;
    }

    ElfReader<Elf32> in_;
    ArmImage &image_;
    std::string &error_;
    Elf32_Phdr dynamic_{};
    bool has_dynamic_ = false;
    DynamicTable table_;
};

}  // namespace

bool LooksLikeArmImage(const std::vector<uint8_t> &file) {
    constexpr size_t kMachineAt = offsetof(Elf32_Ehdr, e_machine);
    // e_machine lies at byte 18, so 20 bytes are enough; this also covers the magic and the
    // EI_DATA byte read below.
    if (file.size() < kMachineAt + 2 || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return false;
    }
    // Either byte order, so that a big-endian ARM file gets a clear word.
    uint8_t first = file[kMachineAt], second = file[kMachineAt + 1];
    // EM_ARM is 40, stored as 28 00 in hex in a little-endian file and as 00 28 in a big-endian
    // one; both give 0x0028 here.
    uint16_t machine = file[EI_DATA] == ELFDATA2MSB ? uint16_t(first << 8 | second)
                                                    : uint16_t(first | second << 8);
    return machine == EM_ARM;
}

bool ParseArmImage(const std::vector<uint8_t> &file, ArmImage &image, std::string &error) {
    // Clears what an earlier parse left, since the parser appends to the vectors and adds to the
    // sizes. After a failure the image may be partly filled.
    image = ArmImage{};
    return Parser(file, image, error).Run();
}

}  // namespace handset::arm
