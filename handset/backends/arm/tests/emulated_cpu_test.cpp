// The emulated CPU on its own, with hand-assembled routines: no module image.
#include "handset/backends/arm/emulated_cpu.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "handset/backends/arm/tests/in_child.h"

namespace handset::arm {
namespace {

constexpr uint32_t kCode = 0x03000000;  // clear of the machine's regions

class EmulatedCpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cpu.ok()) << cpu.error();
        ASSERT_TRUE(cpu.Map(kCode, EmulatedCpu::kPageBytes,
                            EmulatedCpu::kRead | EmulatedCpu::kWrite | EmulatedCpu::kExecute));
    }
    void Put(const std::vector<uint32_t> &words) {
        ASSERT_TRUE(cpu.WriteCode(kCode, words.data(), uint32_t(4 * words.size())));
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
    Put({0xe92d4000,                                      // push {lr}
         0xe24dd008,                                      // sub sp, sp, #8
         0xe3a0c005,                                      // mov r12, #5
         0xe58dc000,                                      // str r12, [sp]
         0xe3a0c006,                                      // mov r12, #6
         0xe58dc004,                                      // str r12, [sp, #4]
         0xe3a00001, 0xe3a01002, 0xe3a02003, 0xe3a03004,  // r0-r3 = 1-4
         0xe59fc008,                                      // ldr r12, [pc, #8]
         0xe12fff3c,                                      // blx r12
         0xe28dd008,                                      // add sp, sp, #8
         0xe8bd8000,                                      // pop {pc}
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
    EXPECT_FALSE(null_call.emulator_fault) << "the routine's fault";
    EXPECT_NE(null_call.fault.find("execution at unmapped address 0x00000000"), std::string::npos)
        << null_call.fault;

    Put({0xe5910000, 0xe12fff1e});  // ldr r0, [r1]; bx lr
    EmulatedCpu::Outcome bad_read = cpu.Call(kCode, {0, 0x02000000});
    EXPECT_FALSE(bad_read.ok);
    EXPECT_NE(bad_read.fault.find("read from unmapped address 0x02000000"), std::string::npos)
        << bad_read.fault;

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

// Calls are handed to the one emulation the first call started: the
// emulator is not left and entered again per call, which made it translate
// the code anew each time and keep the old translation. Each call has r0-r3
// as given (zero beyond), a fresh stack, and returns to the dispatcher; a
// fault ends that emulation and the next call starts another.
TEST_F(EmulatedCpuTest, CallsShareOneEmulationUntilAFault) {
    Put({0xe0800001,    // add r0, r0, r1
         0xe0800002,    // add r0, r0, r2
         0xe0800003,    // add r0, r0, r3
         0xe080000d,    // add r0, r0, sp
         0xe92d4000,    // push {lr}: the next call's stack is fresh again
         0xe8bd8000});  // pop {pc}
    const uint32_t top = EmulatedCpu::kStackBase + EmulatedCpu::kStackBytes;
    for (uint32_t i = 0; i < 1000; ++i) {
        EmulatedCpu::Outcome outcome = cpu.Call(kCode, {i, 7});
        ASSERT_TRUE(outcome.ok) << outcome.fault;
        ASSERT_EQ(outcome.result, i + 7 + top) << "call " << i;
    }
    EXPECT_EQ(cpu.emulation_starts(), 1u);

    EXPECT_FALSE(cpu.Call(0, {}).ok);
    EmulatedCpu::Outcome after = cpu.Call(kCode, {1, 2, 3, 4});
    ASSERT_TRUE(after.ok) << after.fault;
    EXPECT_EQ(after.result, 10 + top);
    EXPECT_EQ(cpu.emulation_starts(), 2u);
}

// The emulator keeps what it translated for as long as it runs, so code
// the host writes over code that ran must be translated again.
TEST_F(EmulatedCpuTest, CodeWrittenOverCodeThatRanRunsAsWritten) {
    Put({0xe3a0002a, 0xe12fff1e});  // mov r0, #42; bx lr
    ASSERT_EQ(cpu.Call(kCode, {}).result, 42u);
    Put({0xe3a00007, 0xe12fff1e});  // mov r0, #7; bx lr
    EXPECT_EQ(cpu.Call(kCode, {}).result, 7u);
}

// A crash of the emulator's own code: the host memory behind the emulated
// stack is taken away, so the store the emulator makes for `push` faults
// on the host. The call ends as the emulator's fault, saying where, and the
// CPU runs nothing more; the process goes on.
TEST_F(EmulatedCpuTest, ACrashOfTheEmulatorIsItsOwnFault) {
    Put({0xe92d4000, 0xe8bd8000});  // push {lr}; pop {pc}
    ASSERT_TRUE(cpu.Call(kCode, {}).ok);
    uint8_t *stack = cpu.Translate(EmulatedCpu::kStackBase, EmulatedCpu::kStackBytes);
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(mprotect(stack, EmulatedCpu::kStackBytes, PROT_NONE), 0);
    EmulatedCpu::Outcome crashed = cpu.Call(kCode, {});
    mprotect(stack, EmulatedCpu::kStackBytes, PROT_READ | PROT_WRITE);

    EXPECT_FALSE(crashed.ok);
    EXPECT_TRUE(crashed.emulator_fault);
    char pushed[32];
    std::snprintf(pushed, sizeof pushed, "%p", stack + EmulatedCpu::kStackBytes - 4);
    EXPECT_EQ(crashed.fault.rfind(std::string("SIGSEGV at host address ") + pushed + " in ", 0), 0u)
        << crashed.fault;
    EXPECT_FALSE(cpu.ok());
    EmulatedCpu::Outcome refused = cpu.Call(kCode, {});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.emulator_fault);
    EXPECT_NE(refused.fault.find("the ARM emulator crashed before"), std::string::npos)
        << refused.fault;
}

// A crash in a trap's host code is the handset's, not the emulator's: it
// goes to whatever handled crashes before (here the default, or a
// sanitizer's report), and nothing speaks of the emulator.
TEST(EmulatedCpuCrashTest, ACrashInATrapsHostCodeIsLeftToTheHandset) {
    ChildEnd end = RunInChild([] {
        EmulatedCpu cpu;
        cpu.Map(kCode, EmulatedCpu::kPageBytes, EmulatedCpu::kRead | EmulatedCpu::kExecute);
        const uint32_t code[] = {0xe59fc000,  // ldr r12, [pc]
                                 0xe12fff1c,  // bx r12
                                 EmulatedCpu::TrapAddress(1)};
        cpu.WriteCode(kCode, code, sizeof code);
        cpu.SetTrapHandler([](uint32_t) { std::raise(SIGSEGV); });
        cpu.Call(kCode, {});
        std::fprintf(stderr, "the call came back\n");
    });
    bool crashed =
        WIFSIGNALED(end.status) ? WTERMSIG(end.status) == SIGSEGV : WEXITSTATUS(end.status) != 0;
    EXPECT_TRUE(crashed) << "status " << end.status << ": " << end.err;
    EXPECT_FALSE(end.Says("emulator")) << end.err;
    EXPECT_FALSE(end.Says("the call came back")) << end.err;
}

}  // namespace
}  // namespace handset::arm
