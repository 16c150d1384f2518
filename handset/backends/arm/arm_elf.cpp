#include "handset/backends/arm/arm_elf.h"

#include <cstdio>
#include <cstring>

#include "handset/backends/loading.h"
#include "handset/services/hex.h"

namespace handset::arm {
namespace {

constexpr uint16_t kElfDyn = 3;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kProgramLoad = 1, kProgramDynamic = 2;
constexpr uint32_t kRelocNone = 0, kRelocRelative = 23;
constexpr uint32_t kSectionNoBits = 8, kSectionSymbols = 2;
constexpr uint8_t kSymbolFunction = 2;
constexpr uint32_t kSectionWrite = 1, kSectionAlloc = 2;
constexpr uint32_t kElfHeaderBytes = 52, kProgramHeaderBytes = 32,
                   kSectionHeaderBytes = 40, kSymbolBytes = 16,
                   kRelocationBytes = 8, kDynamicBytes = 8;

const char *RelocationName(uint32_t type) {
    switch (type) {
        case 2: return "R_ARM_ABS32";
        case 3: return "R_ARM_REL32";
        case 20: return "R_ARM_COPY";
        case 21: return "R_ARM_GLOB_DAT";
        case 22: return "R_ARM_JUMP_SLOT";
        case 17: return "R_ARM_TLS_DTPMOD32";
        default: return "unknown";
    }
}

// Bounds-checked little-endian reads from the file.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &file) : file_(file) {}
    bool Has(uint64_t offset, uint64_t count) const {
        return offset <= file_.size() && count <= file_.size() - offset;
    }
    uint16_t U16(uint64_t offset) const {
        return uint16_t(file_[offset] | file_[offset + 1] << 8);
    }
    uint32_t U32(uint64_t offset) const {
        return uint32_t(file_[offset]) | uint32_t(file_[offset + 1]) << 8 |
               uint32_t(file_[offset + 2]) << 16 |
               uint32_t(file_[offset + 3]) << 24;
    }
    size_t size() const { return file_.size(); }
    const uint8_t *at(uint64_t offset) const { return file_.data() + offset; }

private:
    const std::vector<uint8_t> &file_;
};

struct DynamicTable {
    uint32_t rel = 0, rel_size = 0, rel_entry = kRelocationBytes;
    uint32_t plt_rel = 0, plt_rel_size = 0;
    uint32_t hash = 0, symbols = 0, strings = 0, strings_size = 0;
    bool has_rel = false, has_plt_rel = false, has_hash = false,
         has_symbols = false, has_strings = false;
};

class Parser {
public:
    Parser(const std::vector<uint8_t> &file, ArmImage &image,
           std::string &error)
        : in_(file), image_(image), error_(error) {}

    bool Run() {
        return Header() && Segments() && Dynamic() && Relocations() &&
               Symbols() && (Sizes(), true);
    }

private:
    bool Fail(const std::string &what) {
        error_ = what;
        return false;
    }

    bool Header() {
        if (!in_.Has(0, 4) || std::memcmp(in_.at(0), "\x7f" "ELF", 4) != 0) {
            return Fail("not an ELF file");
        }
        if (!in_.Has(0, 6)) return Fail("truncated: the ELF header is cut short");
        if (*in_.at(4) == 2) {
            return Fail("a 64-bit ELF file; the handset's CPU runs 32-bit ARM images");
        }
        if (*in_.at(4) != 1) return Fail("not a 32-bit ELF file");
        if (*in_.at(5) != 1) {
            return Fail("a big-endian ELF file; the handset's CPU is little-endian");
        }
        if (!in_.Has(0, kElfHeaderBytes)) {
            return Fail("truncated: the ELF header is cut short");
        }
        uint16_t machine = in_.U16(18);
        if (machine != kMachineArm) {
            return Fail(std::string("built for ") + MachineName(machine) +
                        " (machine " + std::to_string(machine) +
                        "), not for the handset's ARM CPU");
        }
        if (in_.U16(16) != kElfDyn) {
            return Fail("not position independent (ELF type " +
                        std::to_string(in_.U16(16)) +
                        "); the handset loads images linked with -pie");
        }
        program_offset_ = in_.U32(28);
        section_offset_ = in_.U32(32);
        program_count_ = in_.U16(44);
        section_count_ = in_.U16(48);
        if (program_count_ > 0 && in_.U16(42) != kProgramHeaderBytes) {
            return Fail("malformed: program headers of an unexpected size");
        }
        if (!in_.Has(program_offset_,
                     uint64_t{program_count_} * kProgramHeaderBytes)) {
            return Fail("truncated: the program headers lie past the end of the file");
        }
        return true;
    }

    bool Segments() {
        uint64_t end = 0;
        for (uint32_t i = 0; i < program_count_; ++i) {
            uint64_t at = program_offset_ + uint64_t{i} * kProgramHeaderBytes;
            uint32_t type = in_.U32(at);
            if (type == kProgramDynamic) {
                dynamic_offset_ = in_.U32(at + 4);
                dynamic_size_ = in_.U32(at + 16);
                has_dynamic_ = true;
            }
            if (type != kProgramLoad) continue;
            ImageSegment segment{in_.U32(at + 8), in_.U32(at + 4),
                                 in_.U32(at + 16), in_.U32(at + 20)};
            if (segment.file_size > segment.memory_size) {
                return Fail("malformed: a segment holds more file bytes than memory");
            }
            if (!in_.Has(segment.file_offset, segment.file_size)) {
                return Fail("truncated: segment " + std::to_string(i) +
                            " lies past the end of the file");
            }
            uint64_t segment_end = uint64_t{segment.address} + segment.memory_size;
            if (segment_end > kMaxImageBytes) {
                return Fail("the image does not fit: it needs " +
                            std::to_string(segment_end) +
                            " bytes, the handset gives a module at most " +
                            std::to_string(kMaxImageBytes));
            }
            for (const ImageSegment &other : image_.segments) {
                if (segment.address < other.address + other.memory_size &&
                    other.address < segment_end) {
                    return Fail("malformed: loadable segments overlap");
                }
            }
            if (segment_end > end) end = segment_end;
            image_.segments.push_back(segment);
        }
        if (image_.segments.empty()) return Fail("malformed: no loadable segment");
        uint32_t lowest = image_.segments.front().address;
        for (const ImageSegment &segment : image_.segments) {
            if (segment.address < lowest) lowest = segment.address;
        }
        if (lowest != 0) {
            return Fail("the image does not start at address 0, where its "
                        "first routine must lie (link with the handset's "
                        "linker script)");
        }
        if (end == 0) return Fail("malformed: the image is empty");
        image_.block_size = uint32_t(end);
        return true;
    }

    // File offset of `count` bytes at image address `address`, if they lie
    // in the file part of one segment.
    bool FileOffsetOf(uint32_t address, uint64_t count, uint64_t &offset) const {
        for (const ImageSegment &segment : image_.segments) {
            if (address < segment.address) continue;
            uint64_t into = address - segment.address;
            if (into > segment.file_size || count > segment.file_size - into) {
                continue;
            }
            offset = segment.file_offset + into;
            return true;
        }
        return false;
    }

    bool Dynamic() {
        if (!has_dynamic_) {
            return Fail("not a loadable module: no dynamic section with "
                        "relocations and symbols");
        }
        if (!in_.Has(dynamic_offset_, dynamic_size_)) {
            return Fail("truncated: the dynamic section lies past the end of the file");
        }
        for (uint32_t at = 0; at + kDynamicBytes <= dynamic_size_;
             at += kDynamicBytes) {
            uint32_t tag = in_.U32(dynamic_offset_ + at);
            uint32_t value = in_.U32(dynamic_offset_ + at + 4);
            switch (tag) {
                case 0: return true;
                case 1: return Fail("needs a shared library; a module must bring everything it uses");
                case 2: dynamic_.plt_rel_size = value; break;
                case 4: dynamic_.hash = value; dynamic_.has_hash = true; break;
                case 5: dynamic_.strings = value; dynamic_.has_strings = true; break;
                case 6: dynamic_.symbols = value; dynamic_.has_symbols = true; break;
                case 7: return Fail("has RELA relocations; the handset applies REL relocations of type R_ARM_RELATIVE only");
                case 10: dynamic_.strings_size = value; break;
                case 11:
                    if (value != kSymbolBytes) return Fail("malformed: symbols of an unexpected size");
                    break;
                case 17: dynamic_.rel = value; dynamic_.has_rel = true; break;
                case 18: dynamic_.rel_size = value; break;
                case 19: dynamic_.rel_entry = value; break;
                case 23: dynamic_.plt_rel = value; dynamic_.has_plt_rel = true; break;
                default: break;
            }
        }
        return true;
    }

    bool RelocationTable(uint32_t address, uint32_t size) {
        if (dynamic_.rel_entry != kRelocationBytes) {
            return Fail("malformed: relocations of an unexpected size");
        }
        uint64_t offset = 0;
        if (!FileOffsetOf(address, size, offset)) {
            return Fail("truncated or malformed: the relocation table lies "
                        "outside the image's file bytes");
        }
        for (uint32_t at = 0; at + kRelocationBytes <= size; at += kRelocationBytes) {
            uint32_t where = in_.U32(offset + at);
            uint32_t type = in_.U32(offset + at + 4) & 0xff;
            if (type == kRelocNone) continue;
            if (type != kRelocRelative) {
                return Fail("has a relocation of type " + std::to_string(type) +
                            " (" + RelocationName(type) + ") at " + Hex(where) +
                            "; the handset applies R_ARM_RELATIVE only");
            }
            if (uint64_t{where} + 4 > image_.block_size) {
                return Fail("malformed: a relocation at " + Hex(where) +
                            " lies outside the image");
            }
            image_.relative_relocations.push_back(where);
        }
        return true;
    }

    bool Relocations() {
        if (dynamic_.has_rel && !RelocationTable(dynamic_.rel, dynamic_.rel_size)) {
            return false;
        }
        if (dynamic_.has_plt_rel &&
            !RelocationTable(dynamic_.plt_rel, dynamic_.plt_rel_size)) {
            return false;
        }
        return true;
    }

    bool SymbolName(uint64_t strings, uint32_t name, std::string &out) const {
        if (name >= dynamic_.strings_size) return false;
        const uint8_t *start = in_.at(strings + name);
        size_t room = dynamic_.strings_size - name;
        const void *end = std::memchr(start, 0, room);
        if (end == nullptr) return false;
        out.assign(reinterpret_cast<const char *>(start),
                   static_cast<const uint8_t *>(end) - start);
        return true;
    }

    bool Symbols() {
        if (!dynamic_.has_hash || !dynamic_.has_symbols || !dynamic_.has_strings) {
            return Fail("exports no symbols: the module header zandelorix_module "
                        "cannot be found (link with --hash-style=sysv and "
                        "--export-dynamic-symbol=zandelorix_module)");
        }
        uint64_t hash = 0, symbols = 0, strings = 0;
        if (!FileOffsetOf(dynamic_.hash, 8, hash) ||
            !FileOffsetOf(dynamic_.strings, dynamic_.strings_size, strings)) {
            return Fail("truncated or malformed: the symbol tables lie outside the image");
        }
        uint32_t count = in_.U32(hash + 4);
        if (!FileOffsetOf(dynamic_.symbols, uint64_t{count} * kSymbolBytes, symbols)) {
            return Fail("truncated or malformed: the symbol table lies outside the image");
        }
        bool found = false;
        for (uint32_t i = 1; i < count; ++i) {
            uint64_t at = symbols + uint64_t{i} * kSymbolBytes;
            std::string name;
            if (!SymbolName(strings, in_.U32(at), name)) {
                return Fail("malformed: a symbol name lies outside the string table");
            }
            uint32_t value = in_.U32(at + 4);
            uint16_t section = in_.U16(at + 14);
            if (section == 0 && !name.empty()) {
                return Fail("needs the symbol " + name +
                            ", which the handset does not provide");
            }
            if (name != "zandelorix_module") continue;
            if (uint64_t{value} + kHeaderBytes > image_.block_size) {
                return Fail("malformed: the module header lies outside the image");
            }
            image_.header_address = value;
            found = true;
        }
        if (!found) {
            return Fail("exports no module header zandelorix_module: not a "
                        "Zandelorix module");
        }
        return true;
    }

    // Sizes by kind and routine names from the section headers, when the
    // file has them; neither is needed to load it.
    void Sizes() {
        if (section_count_ == 0 ||
            !in_.Has(section_offset_, uint64_t{section_count_} * kSectionHeaderBytes)) {
            return;
        }
        FunctionSymbols();
        for (uint32_t i = 0; i < section_count_; ++i) {
            uint64_t at = section_offset_ + uint64_t{i} * kSectionHeaderBytes;
            uint32_t type = in_.U32(at + 4);
            uint32_t flags = in_.U32(at + 8);
            uint32_t size = in_.U32(at + 20);
            if (!(flags & kSectionAlloc)) continue;
            bool loader_table = type == 2 || type == 3 || type == 5 ||
                                type == 6 || type == 9 || type == 11;
            if (loader_table) continue;  // symbols, strings, hash, REL, dynamic
            if (type == kSectionNoBits) {
                image_.bss_bytes += size;
            } else if (flags & kSectionWrite) {
                image_.data_bytes += size;
            } else {
                image_.text_bytes += size;
            }
        }
    }

    void FunctionSymbols() {
        for (uint32_t i = 0; i < section_count_; ++i) {
            uint64_t at = section_offset_ + uint64_t{i} * kSectionHeaderBytes;
            if (in_.U32(at + 4) != kSectionSymbols) continue;
            uint32_t offset = in_.U32(at + 16), size = in_.U32(at + 20);
            uint32_t link = in_.U32(at + 24);
            if (link >= section_count_ || !in_.Has(offset, size)) continue;
            uint64_t link_at = section_offset_ + uint64_t{link} * kSectionHeaderBytes;
            uint32_t strings = in_.U32(link_at + 16), strings_size = in_.U32(link_at + 20);
            if (!in_.Has(strings, strings_size)) continue;
            for (uint32_t sym = 0; sym + kSymbolBytes <= size; sym += kSymbolBytes) {
                uint32_t name = in_.U32(offset + sym);
                uint32_t value = in_.U32(offset + sym + 4);
                uint8_t type = *in_.at(offset + sym + 12) & 0xf;
                if (type != kSymbolFunction || name >= strings_size) continue;
                const uint8_t *start = in_.at(strings + name);
                const void *end = std::memchr(start, 0, strings_size - name);
                if (end == nullptr) continue;
                image_.function_symbols[value].assign(
                    reinterpret_cast<const char *>(start),
                    static_cast<const uint8_t *>(end) - start);
            }
        }
    }

    Reader in_;
    ArmImage &image_;
    std::string &error_;
    uint32_t program_offset_ = 0, section_offset_ = 0;
    uint32_t program_count_ = 0, section_count_ = 0;
    uint32_t dynamic_offset_ = 0, dynamic_size_ = 0;
    bool has_dynamic_ = false;
    DynamicTable dynamic_;
};

}  // namespace

bool LooksLikeArmImage(const std::vector<uint8_t> &file) {
    if (file.size() < 20 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0) {
        return false;
    }
    // Either byte order, so that a big-endian ARM file gets a clear word.
    uint16_t machine = file[5] == 2 ? uint16_t(file[18] << 8 | file[19])
                                    : uint16_t(file[18] | file[19] << 8);
    return machine == kMachineArm;
}

bool ParseArmImage(const std::vector<uint8_t> &file, ArmImage &image,
                   std::string &error) {
    image = ArmImage{};
    return Parser(file, image, error).Run();
}

}  // namespace handset::arm
