// The module image built with the project on the machine, with a minimal
// service table, and the image whose kill_data is in Thumb state.
#include "handset/backends/arm/arm_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "handset/backends/arm/tests/image_files.h"

namespace handset::arm {
namespace {

using testing::ModuleImage;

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
            case 0x107:
                hook = cpu.Argument(0);
                hook_added = cpu.Argument(1);
                break;
            case 0x16e: {  // ReadDateTime: 10:45:00
                uint8_t clock[3] = {10, 45, 0};
                cpu.Write(cpu.Argument(1) + 4, clock, 3);
                break;
            }
            case 0x129:
                timer_routine = cpu.Argument(1);
                cpu.SetResult(7);
                break;
            case 0x12a: {
                uint16_t timer = 0;
                cpu.Read(cpu.Argument(0), &timer, 2);
                stopped_timer = timer;
                break;
            }
            case 0x178:
            case 0x143: exit_values.push_back(cpu.Argument(0)); break;
            case 0x108: deferred = cpu.Argument(0); break;
            case 0x104:  // MemFree: here only ever the release
                release_block = cpu.Argument(0);
                violation = machine.ReleaseImageFromTrap();
                if (!violation.empty()) cpu.Stop(violation);
                break;
            default: cpu.Stop("unexpected service " + std::to_string(number));
        }
    }

    std::string Symbol(uint32_t address) { return machine.SymbolAt(address).value_or("?"); }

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
    EXPECT_NE(entered.fault.find("execution at unmapped"), std::string::npos) << entered.fault;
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
    EXPECT_NE(violation.find("from inside the module image"), std::string::npos) << violation;
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.fault.find("execution at unmapped"), std::string::npos) << outcome.fault;
}

}  // namespace
}  // namespace handset::arm
