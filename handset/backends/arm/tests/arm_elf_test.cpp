/*
 * Checks ParseArmImage and LooksLikeArmImage against the built module image: the intact image must
 * be read as one block starting at address 0, and damaged or shortened copies must be refused with
 * a message. The damaging tests edit a copy of what ModuleImage returns, with helpers that find
 * the program headers, dynamic entries, relocations and symbols to change. Each test starts with
 * ZX_REQUIRE_ARM_IMAGE, before it touches the image.
 */
#include "handset/backends/arm/arm_elf.h"

#include <gtest/gtest.h>

#include <functional>

#include "handset/backends/arm/tests/image_files.h"

namespace handset::arm {
namespace {

using testing::DynamicEntry;
using testing::FirstRelocation;
using testing::HeaderSymbol;
using testing::ModuleImage;
using testing::ProgramHeader;
using testing::SetHalf;
using testing::SetWord;
using testing::Word;

TEST(ArmElf, ReadsTheModuleImageAsOneBlockFromKillData) {
    ZX_REQUIRE_ARM_IMAGE();
    ArmImage image;
    std::string error;
    ASSERT_TRUE(ParseArmImage(ModuleImage(), image, error)) << error;

    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].address, 0u);
    EXPECT_EQ(image.block_size, image.segments[0].memory_size);
    // Offset 0 must be kill_data, which makes the block's base address that function's address
    // too.
    EXPECT_EQ(image.function_symbols.at(0), "_ZN10zandelorix9kill_dataEPvPFvS0_E");
    EXPECT_LE(image.header_address + kHeaderBytes, image.block_size);
    // An empty list would let the loop below pass without checking anything. A relocation patches
    // a whole 32-bit word, hence the offset + 4.
    ASSERT_FALSE(image.relative_relocations.empty());
    for (uint32_t offset : image.relative_relocations) {
        EXPECT_LE(offset + 4, image.block_size);
    }
    EXPECT_GT(image.text_bytes, 0u);
    EXPECT_GT(image.data_bytes, 0u);
    EXPECT_GT(image.bss_bytes, 0u);
    EXPECT_LE(image.text_bytes + image.data_bytes + image.bss_bytes, image.block_size);
}

TEST(ArmElf, RecognisesArmFilesByMagicAndMachine) {
    ZX_REQUIRE_ARM_IMAGE();
    EXPECT_TRUE(LooksLikeArmImage(ModuleImage()));
    std::vector<uint8_t> x86 = ModuleImage();
    // The 16-bit machine field of an ELF header starts at byte 18; 62 is x86-64, 40 is ARM.
    SetHalf(x86, 18, 62);
    EXPECT_FALSE(LooksLikeArmImage(x86));
    // Byte 5 set to 2 means big-endian, so the machine number is stored high byte first, as 0 then
    // 40. Such a file still counts as ARM here; ParseArmImage is what refuses it, with a reason.
    std::vector<uint8_t> big_endian = ModuleImage();
    big_endian[5] = 2;
    big_endian[18] = 0;
    big_endian[19] = 40;
    EXPECT_TRUE(LooksLikeArmImage(big_endian));
    // Both inputs end before the machine field, so the answer must come without reading it.
    EXPECT_FALSE(LooksLikeArmImage({'#', '!', '/', 'b', 'i', 'n'}));
    EXPECT_FALSE(LooksLikeArmImage({}));
}

// One way to spoil a good image: apply edits the bytes in place and may shorten them; error is a
// part of the expected message, not all of it.
struct Damage {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> apply;
    const char *error;
};

TEST(ArmElf, RefusesDamagedImagesWithAReason) {
    ZX_REQUIRE_ARM_IMAGE();
    // ProgramHeader takes a segment type, 1 for loadable and 2 for dynamic; in the header found,
    // +4 is the file offset, +8 the address and +20 the size in memory. A relocation's second word
    // holds the type in its low byte, so 0x102 is type 2 against symbol 1. Overwriting dynamic tag
    // 4, the symbol hash, also takes the hash away, yet a needed library or RELA must be the
    // reason given.
    const Damage cases[] = {
        {"not ELF", [](auto &f) { f[1] = 'X'; }, "not an ELF file"},
        {"empty", [](auto &f) { f.clear(); }, "not an ELF file"},
        {"64-bit", [](auto &f) { f[4] = 2; }, "64-bit"},
        {"big-endian", [](auto &f) { f[5] = 2; }, "big-endian"},
        {"x86-64", [](auto &f) { SetHalf(f, 18, 62); }, "built for x86-64"},
        {"AArch64", [](auto &f) { SetHalf(f, 18, 183); }, "built for AArch64"},
        {"fixed address", [](auto &f) { SetHalf(f, 16, 2); }, "not position independent"},
        {"header cut", [](auto &f) { f.resize(40); }, "truncated"},
        {"program headers cut", [](auto &f) { f.resize(60); }, "truncated"},
        {"segment cut", [](auto &f) { f.resize(Word(f, ProgramHeader(f, 1) + 4) + 100); },
         "truncated"},
        {"segment too large", [](auto &f) { SetWord(f, ProgramHeader(f, 1) + 20, 64u << 20); },
         "does not fit"},
        {"segment past 4 GiB", [](auto &f) { SetWord(f, ProgramHeader(f, 1) + 8, 0xfffff000u); },
         "does not fit"},
        {"not at address 0", [](auto &f) { SetWord(f, ProgramHeader(f, 1) + 8, 0x8000); },
         "does not start at address 0"},
        {"more file than memory", [](auto &f) { SetWord(f, ProgramHeader(f, 1) + 20, 4); },
         "malformed"},
        {"no dynamic section", [](auto &f) { SetWord(f, ProgramHeader(f, 2), 0); },
         "no dynamic section"},
        {"absolute relocation", [](auto &f) { SetWord(f, FirstRelocation(f) + 4, 0x102); },
         "type 2 (R_ARM_ABS32)"},
        {"unknown relocation", [](auto &f) { SetWord(f, FirstRelocation(f) + 4, 0xfe); },
         "type 254"},
        {"relocation outside", [](auto &f) { SetWord(f, FirstRelocation(f), 0x7ffff0); },
         "lies outside the image"},
        {"needs a library", [](auto &f) { SetWord(f, DynamicEntry(f, 4), 1); },
         "needs a shared library"},
        {"RELA relocations", [](auto &f) { SetWord(f, DynamicEntry(f, 4), 7); }, "RELA"},
        {"no symbol hash", [](auto &f) { SetWord(f, DynamicEntry(f, 4), 0x6ffffef5); },
         "exports no symbols"},
        {"undefined symbol", [](auto &f) { SetHalf(f, HeaderSymbol(f) + 14, 0); },
         "needs the symbol zandelorix_module"},
        {"header not exported", [](auto &f) { f[testing::FindText(f, "zandelorix_module")] = 'Z'; },
         "exports no module header"},
        {"header past the end", [](auto &f) { SetWord(f, HeaderSymbol(f) + 4, 0x7fff0); },
         "module header lies outside"},
    };
    for (const Damage &damage : cases) {
        // A fresh copy for each case, so damage does not add up.
        std::vector<uint8_t> file = ModuleImage();
        damage.apply(file);
        ArmImage image;
        std::string error;
        EXPECT_FALSE(ParseArmImage(file, image, error)) << damage.what;
        EXPECT_NE(error.find(damage.error), std::string::npos) << damage.what << ": " << error;
    }
}

TEST(ArmElf, NoTruncationReadsPastTheEnd) {
    ZX_REQUIRE_ARM_IMAGE();
    const std::vector<uint8_t> &whole = ModuleImage();
    size_t load = ProgramHeader(whole, 1);
    // File offset plus file size of the loadable segment: a shorter file cannot hold it and must
    // be refused. From there on either result is accepted.
    size_t needed = Word(whole, load + 4) + Word(whole, load + 16);
    for (size_t length = 0; length < whole.size(); length += 7) {
        // A copy of just this length, so a read past its end leaves the buffer instead of finding
        // the rest of the image.
        std::vector<uint8_t> file(whole.begin(), whole.begin() + length);
        ArmImage image;
        std::string error;
        bool parsed = ParseArmImage(file, image, error);
        if (length < needed) {
            EXPECT_FALSE(parsed) << "cut at " << length;
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace handset::arm
