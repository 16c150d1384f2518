/*
 * Exercises the allocator purely through the addresses it returns: nothing is read or written at
 * them. Each test builds its own small heap, sized so that a few blocks force exhaustion, merging
 * or refusal, and a failed allocation shows as an empty result.
 */
#include "handset/backends/arm/emulated_heap.h"

#include <gtest/gtest.h>

namespace handset::arm {
namespace {

constexpr uint32_t kBase = 0x100000;

TEST(EmulatedHeap, BlocksAreAlignedDisjointAndInside) {
    EmulatedHeap heap(kBase, 0x10000);
    auto a = heap.Allocate(3);
    auto b = heap.Allocate(0x1000, 0x1000);
    auto c = heap.Allocate(0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a % 8, 0u);
    EXPECT_EQ(*b % 0x1000, 0u);
    EXPECT_EQ(heap.BlockSize(*a), 8u);  // sizes round up to 8
    EXPECT_EQ(heap.BlockSize(*c), 8u);  // an empty block still has an address
    EXPECT_GE(*b, *a + 8);
    // With a at kBase, b's alignment leaves a gap from 0x100008 to 0x101000, so c may lie on
    // either side of b.
    EXPECT_TRUE(*c + 8 <= *b || *c >= *b + 0x1000);
    EXPECT_GE(*a, kBase);
    EXPECT_LE(*b + 0x1000, kBase + 0x10000);
}

TEST(EmulatedHeap, FreedBlocksCoalesceAndAreReused) {
    EmulatedHeap heap(kBase, 0x3000);
    auto a = heap.Allocate(0x1000);
    auto b = heap.Allocate(0x1000);
    auto c = heap.Allocate(0x1000);
    ASSERT_TRUE(a && b && c);
    EXPECT_FALSE(heap.Allocate(8));
    EXPECT_TRUE(heap.Free(*a));
    EXPECT_TRUE(heap.Free(*b));
    // c is still held, so 0x2000 in one piece is possible only if a and b merged.
    EXPECT_EQ(heap.LargestFree(), 0x2000u);
    auto big = heap.Allocate(0x2000);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, *a);
}

TEST(EmulatedHeap, BadAndDoubleFreesAreRefused) {
    EmulatedHeap heap(kBase, 0x1000);
    auto a = heap.Allocate(16);
    ASSERT_TRUE(a);
    EXPECT_FALSE(heap.Free(*a + 8));
    EXPECT_TRUE(heap.Free(*a));
    EXPECT_FALSE(heap.Free(*a));
    EXPECT_EQ(heap.BlockCount(), 0u);
}

TEST(EmulatedHeap, ARetiredBlockIsNeverHandedOutAgain) {
    EmulatedHeap heap(kBase, 0x2000);
    auto image = heap.Allocate(0x1000, 0x1000);
    ASSERT_TRUE(image);
    EXPECT_TRUE(heap.Retire(*image));
    EXPECT_FALSE(heap.Free(*image));
    // Runs until the heap is exhausted, so every remaining place is tried, at most 0x1000 / 8 =
    // 512 blocks.
    for (auto block = heap.Allocate(8); block; block = heap.Allocate(8)) {
        EXPECT_TRUE(*block + 8 <= *image || *block >= *image + 0x1000);
    }
}

TEST(EmulatedHeap, RefusesWhatDoesNotFit) {
    EmulatedHeap heap(kBase, 0x1000);
    EXPECT_FALSE(heap.Allocate(0x1001));
    // Rounded up to 8 in 32 bits, this size would wrap to 0.
    EXPECT_FALSE(heap.Allocate(0xffffffffu));
    EXPECT_FALSE(heap.Allocate(8, 3));  // not a power of two
    EXPECT_TRUE(heap.Allocate(0x1000));
}

}  // namespace
}  // namespace handset::arm
