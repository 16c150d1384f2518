#include "handset/backends/arm/arm_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "handset/backends/arm/tests/image_files.h"

namespace handset::arm {
namespace {

using testing::ModuleImage;

constexpr uint32_t kCode = 0x03000000;  // clear of the machine's regions

// --- The CPU on its own, with hand-assembled routines ------------------------

class EmulatedCpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cpu.ok()) << cpu.error();
        ASSERT_TRUE(cpu.Map(kCode, EmulatedCpu::kPageBytes,
                            EmulatedCpu::kRead | EmulatedCpu::kWrite |
                                EmulatedCpu::kExecute));
    }
    void Put(const std::vector<uint32_t> &words) {
        ASSERT_TRUE(cpu.Write(kCode, words.data(), uint32_t(4 * words.size())));
    }
    EmulatedCpu cpu;
};

TEST_F(EmulatedCpuTest, CallsThumbCodeAndReturnsR0) {
    Put({0x4770202a});  // movs r0, #42; bx lr
    EmulatedCpu::Outcome outcome = cpu.Call(kCode | 1, {});
    ASSERT_TRUE(outcome.ok) << outcome.fault;
    EXPECT_EQ(outcome.result, 42u);
}

// A call with six arguments, the last two on the stack, as a variadic
// service receives them; the trap reads all six and sets the result.
TEST_F(EmulatedCpuTest, TrapsSeeRegisterAndStackArguments) {
    const uint32_t trap = 0x115;
    Put({0xe92d4000,   // push {lr}
         0xe24dd008,   // sub sp, sp, #8
         0xe3a0c005,   // mov r12, #5
         0xe58dc000,   // str r12, [sp]
         0xe3a0c006,   // mov r12, #6
         0xe58dc004,   // str r12, [sp, #4]
         0xe3a00001, 0xe3a01002, 0xe3a02003, 0xe3a03004,  // r0-r3 = 1-4
         0xe59fc008,   // ldr r12, [pc, #8]
         0xe12fff3c,   // blx r12
         0xe28dd008,   // add sp, sp, #8
         0xe8bd8000,   // pop {pc}
         EmulatedCpu::TrapAddress(trap)});
    std::vector<uint32_t> seen;
    uint32_t index = 0;
    cpu.SetTrapHandler([&](uint32_t number) {
        index = number;
        for (uint32_t n = 0; n < 6; ++n) seen.push_back(cpu.Argument(n));
        cpu.SetResult(99);
    });
    EmulatedCpu::Outcome outcome = cpu.Call(kCode, {});
    ASSERT_TRUE(outcome.ok) << outcome.fault;
    EXPECT_EQ(index, trap);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(outcome.result, 99u);
}

TEST_F(EmulatedCpuTest, FaultsAreReportedNotCrashed) {
    EmulatedCpu::Outcome null_call = cpu.Call(0, {});
    EXPECT_FALSE(null_call.ok);
    EXPECT_NE(null_call.fault.find("execution at unmapped address 0x00000000"),
              std::string::npos) << null_call.fault;

    Put({0xe5910000, 0xe12fff1e});  // ldr r0, [r1]; bx lr
    EmulatedCpu::Outcome bad_read = cpu.Call(kCode, {0, 0x02000000});
    EXPECT_FALSE(bad_read.ok);
    EXPECT_NE(bad_read.fault.find("read from unmapped address 0x02000000"),
              std::string::npos) << bad_read.fault;

    Put({0xe7f000f0});  // permanently undefined instruction
    EXPECT_FALSE(cpu.Call(kCode, {}).ok);

    // The CPU is still usable after faults.
    Put({0x4770202a});
    EXPECT_TRUE(cpu.Call(kCode | 1, {}).ok);
}

TEST_F(EmulatedCpuTest, UnmappedPagesCannotBeReadOrRun) {
    Put({0x4770202a});
    ASSERT_TRUE(cpu.Unmap(kCode, EmulatedCpu::kPageBytes));
    EXPECT_EQ(cpu.Translate(kCode, 4), nullptr);
    EmulatedCpu::Outcome outcome = cpu.Call(kCode | 1, {});
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.fault.find("execution at unmapped"), std::string::npos);
}

TEST_F(EmulatedCpuTest, TextsAreReadUpToTheTerminatorOrTheLimit) {
    const char text[] = "CameraBook";
    const char16_t wide[] = u"40.wav";
    cpu.Write(kCode, text, sizeof text);
    cpu.Write(kCode + 64, wide, sizeof wide);
    EXPECT_EQ(cpu.ReadText(kCode, 100), "CameraBook");
    EXPECT_EQ(cpu.ReadText(kCode, 6), "Camera");
    EXPECT_EQ(cpu.ReadWide(kCode + 64, 100), u"40.wav");
    // A text running into unmapped memory is no text.
    std::vector<uint8_t> filled(EmulatedCpu::kPageBytes, 'x');
    cpu.Write(kCode, filled.data(), uint32_t(filled.size()));
    EXPECT_EQ(cpu.ReadText(kCode, 1 << 20), std::nullopt);
}

// --- The module image, with a minimal service table --------------------------

// Services enough for start-up and unload without a configuration file.
class ModuleOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        ZX_REQUIRE_ARM_IMAGE();
        Load(ModuleImage());
    }

    void Load(const std::vector<uint8_t> &file) {
        std::string error;
        ASSERT_TRUE(machine.Load(file, error)) << error;
        machine.cpu().SetTrapHandler([this](uint32_t number) { Serve(number); });
    }

    void Serve(uint32_t number) {
        EmulatedCpu &cpu = machine.cpu();
        calls.push_back(number);
        switch (number) {
            case 0x105: {  // FolderPath: an empty folder
                auto path = machine.AllocateRecord(2);
                cpu.SetResult(*path);
                break;
            }
            case 0x116: cpu.SetResult(uint32_t(-1)); break;  // FileOpen: none
            case 0x107: hook = cpu.Argument(0); hook_added = cpu.Argument(1); break;
            case 0x16e: {  // ReadDateTime: 10:45:00
                uint8_t clock[3] = {10, 45, 0};
                cpu.Write(cpu.Argument(1) + 4, clock, 3);
                break;
            }
            case 0x129: timer_routine = cpu.Argument(1); cpu.SetResult(7); break;
            case 0x12a: {
                uint16_t timer = 0;
                cpu.Read(cpu.Argument(0), &timer, 2);
                stopped_timer = timer;
                break;
            }
            case 0x178: case 0x143: exit_values.push_back(cpu.Argument(0)); break;
            case 0x108: deferred = cpu.Argument(0); break;
            case 0x104:  // MemFree: here only ever the release
                release_block = cpu.Argument(0);
                violation = machine.ReleaseImageFromTrap();
                if (!violation.empty()) cpu.Stop(violation);
                break;
            default: cpu.Stop("unexpected service " + std::to_string(number));
        }
    }

    std::string Symbol(uint32_t address) {
        return machine.SymbolAt(address).value_or("?");
    }

    ArmMachine machine;
    std::vector<uint32_t> calls;
    uint32_t hook = 0, hook_added = 0, timer_routine = 0, deferred = 0;
    uint32_t stopped_timer = 0, release_block = 0;
    std::vector<uint32_t> exit_values;
    std::string violation = "release not reached";
};

TEST_F(ModuleOnMachine, PlacesTheImageInOnePageAlignedHeapBlock) {
    uint32_t base = machine.base();
    EXPECT_EQ(base % EmulatedCpu::kPageBytes, 0u);
    EXPECT_GE(base, ArmMachine::kHeapBase);
    EXPECT_EQ(machine.heap().BlockSize(base), machine.block_bytes());
    EXPECT_GE(machine.block_bytes(), machine.image().block_size);
    EXPECT_EQ(Symbol(base), "_ZN10zandelorix9kill_dataEPvPFvS0_E");
    // Relocated: the name pointer and the entry lead into the block.
    EXPECT_EQ(machine.name(), "Zandelorix v0,6,1");
    EXPECT_EQ(Symbol(machine.entry()), "_ZN10zandelorix4mainEv");
    // The service slot leads to trap addresses by number.
    uint32_t header = base + machine.image().header_address;
    uint32_t table = *machine.cpu().ReadWord(header + kHeaderServices);
    EXPECT_EQ(machine.cpu().ReadWord(table + 4 * 0x1b2), EmulatedCpu::TrapAddress(0x1b2));
    // The platform constants by number, in the key-name table's order.
    ASSERT_EQ(machine.constant_count(), 26u);
    EXPECT_EQ(machine.ConstantNumber(0), 22);
    EXPECT_EQ(machine.ConstantNumber(20), 280);
    EXPECT_EQ(machine.ConstantNumber(25), 46);
}

TEST_F(ModuleOnMachine, StartsAndUnloadsWithNothingOfItLeftRunning) {
    EmulatedCpu::Outcome started = machine.Call(machine.entry(), {});
    ASSERT_TRUE(started.ok) << started.fault;
    EXPECT_EQ(started.result, 0u);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x105, 0x116, 0x107, 0x16e, 0x129}));
    EXPECT_EQ(Symbol(hook), "_ZN10zandelorix6NewKeyElll");
    EXPECT_EQ(hook_added, 1u);
    EXPECT_EQ(Symbol(timer_routine), "_ZN10zandelorix7onTimerEPtPv");

    // Without a configuration both combinations are key 0, mode 0: exit.
    calls.clear();
    EmulatedCpu::Outcome key = machine.Call(hook, {0, 12345, 0});
    ASSERT_TRUE(key.ok) << key.fault;
    EXPECT_EQ(key.result, 0u);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x107, 0x12a, 0x178, 0x143, 0x108}));
    EXPECT_EQ(hook_added, 0u);
    EXPECT_EQ(stopped_timer, 7u);
    EXPECT_EQ(exit_values, (std::vector<uint32_t>{0, 0x6fffffff}));
    EXPECT_EQ(Symbol(deferred), "_ZN10zandelorix8elf_exitEv");

    EmulatedCpu::Outcome unloaded = machine.Call(deferred, {});
    ASSERT_TRUE(unloaded.ok) << unloaded.fault;
    EXPECT_EQ(violation, "");
    EXPECT_EQ(release_block, machine.base());
    EXPECT_TRUE(machine.released());
    EXPECT_EQ(machine.cpu().Translate(machine.base(), 1), nullptr);
    EXPECT_EQ(machine.heap().BlockSize(machine.base()), std::nullopt);

    EmulatedCpu::Outcome refused = machine.Call(hook, {1, 0, 1});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.fault.find("released"), std::string::npos);
    EmulatedCpu::Outcome entered = machine.cpu().Call(hook, {1, 0, 1});
    EXPECT_FALSE(entered.ok);
    EXPECT_NE(entered.fault.find("execution at unmapped"), std::string::npos)
        << entered.fault;
}

TEST_F(ModuleOnMachine, AForeignKeyCostsAHandfulOfInstructions) {
    ASSERT_TRUE(machine.Call(machine.entry(), {}).ok);
    machine.CountInstructions();
    uint64_t before = machine.instructions();
    calls.clear();
    EmulatedCpu::Outcome key = machine.Call(hook, {0x3b, 0, 0x193});
    ASSERT_TRUE(key.ok) << key.fault;
    EXPECT_EQ(key.result, 0u);
    EXPECT_TRUE(calls.empty());
    uint64_t spent = machine.instructions() - before;
    EXPECT_GT(spent, 0u);
    EXPECT_LE(spent, 30u);
}

TEST_F(ModuleOnMachine, AnImageThatDoesNotFitTheHeapIsRefused) {
    ArmMachine full;
    // Leaves less room than any module image needs.
    ASSERT_TRUE(full.heap().Allocate(ArmMachine::kHeapBytes - 0x100));
    std::string error;
    EXPECT_FALSE(full.Load(ModuleImage(), error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}

TEST_F(ModuleOnMachine, AWrongModuleMarkIsRefused) {
    std::vector<uint8_t> file = ModuleImage();
    size_t mark = testing::FindText(file, "ZXMODUL1");
    ASSERT_LT(mark, file.size());
    file[mark] = 'Q';
    ArmMachine other;
    std::string error;
    EXPECT_FALSE(other.Load(file, error));
    EXPECT_NE(error.find("module mark"), std::string::npos) << error;
}

#ifdef ZX_THUMB_EXIT_IMAGE
// Thumb-1 code cannot leave kill_data by a tail jump: it calls the release
// and would return into the freed image. The release sees its return
// address inside the image and says so.
TEST(ThumbExitImage, ReleaseFromInsideTheImageIsCaught) {
    std::vector<uint8_t> file = testing::ReadFile(ZX_THUMB_EXIT_IMAGE);
    ASSERT_FALSE(file.empty());
    ArmMachine machine;
    std::string error;
    ASSERT_TRUE(machine.Load(file, error)) << error;
    std::string violation;
    machine.cpu().SetTrapHandler([&](uint32_t number) {
        if (number == 0x104) {
            violation = machine.ReleaseImageFromTrap();
            return;  // let it return into the freed block
        }
        if (number == 0x116) machine.cpu().SetResult(uint32_t(-1));
    });
    // elf_exit straight away: the module hands ELF_BEGIN to the release.
    uint32_t elf_exit = 0;
    for (const auto &[value, name] : machine.image().function_symbols) {
        if (name == "_ZN10zandelorix8elf_exitEv") elf_exit = machine.base() + value;
    }
    ASSERT_NE(elf_exit, 0u);
    EmulatedCpu::Outcome outcome = machine.Call(elf_exit, {});
    EXPECT_NE(violation.find("from inside the module image"), std::string::npos)
        << violation;
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.fault.find("execution at unmapped"), std::string::npos)
        << outcome.fault;
}
#endif

}  // namespace
}  // namespace handset::arm
