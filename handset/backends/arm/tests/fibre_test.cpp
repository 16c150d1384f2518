// The fibre the emulation runs on, on its own: its body runs only between
// a Resume and its next Suspend, and once it ended or was abandoned from a
// signal handler it is never resumed.
#include "handset/backends/arm/fibre.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace handset::arm {
namespace {

TEST(FibreTest, TheBodyRunsBetweenAResumeAndItsNextSuspend) {
    std::vector<int> steps;
    Fibre *self = nullptr;
    std::unique_ptr<Fibre> fibre = Fibre::Make([&] {
        steps.push_back(1);
        self->Suspend();
        steps.push_back(2);
    });
    ASSERT_NE(fibre, nullptr);
    self = fibre.get();
    EXPECT_FALSE(fibre->started());
    EXPECT_TRUE(steps.empty());

    fibre->Resume();
    EXPECT_EQ(steps, std::vector<int>({1}));
    EXPECT_TRUE(fibre->started());
    EXPECT_FALSE(fibre->finished());

    fibre->Resume();
    EXPECT_EQ(steps, std::vector<int>({1, 2}));
    EXPECT_TRUE(fibre->finished());

    fibre->Resume();  // ended: nothing runs
    EXPECT_EQ(steps, std::vector<int>({1, 2}));
    EXPECT_FALSE(fibre->abandoned());
}

Fibre *g_to_abandon = nullptr;

TEST(FibreTest, AFibreAbandonedFromASignalHandlerIsNeverResumed) {
    std::vector<int> steps;
    std::unique_ptr<Fibre> fibre = Fibre::Make([&] {
        steps.push_back(1);
        std::raise(SIGUSR1);
        steps.push_back(2);
    });
    ASSERT_NE(fibre, nullptr);
    g_to_abandon = fibre.get();
    auto previous = std::signal(SIGUSR1, [](int) { g_to_abandon->Abandon(); });

    fibre->Resume();
    std::signal(SIGUSR1, previous);
    EXPECT_EQ(steps, std::vector<int>({1}));
    EXPECT_TRUE(fibre->abandoned());
    EXPECT_FALSE(fibre->finished());

    fibre->Resume();
    EXPECT_EQ(steps, std::vector<int>({1}));
}

}  // namespace
}  // namespace handset::arm
