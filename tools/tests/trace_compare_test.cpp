/*
 * Runs WithoutAddresses over a table of trace fragments, covering both ends of the digit range
 * that counts as an address.
 */
#include "tools/trace_compare.h"

#include <gtest/gtest.h>

namespace handset::arm {
namespace {

// Seven digits stay and eight are replaced; of seventeen, the first sixteen go and the last 0
// remains.
TEST(TraceCompare, TakesOutAddressesOnly) {
    const struct {
        const char *trace, *expected;
    } cases[] = {
        {"10:45:00.500 0x1b2 PlaySound(\"s\", \"10.wav\")",
         "10:45:00.500 0x1b2 PlaySound(\"s\", \"10.wav\")"},
        {"MemFree(0x7f3a12b4c0d0) -> bad free", "MemFree(0xADDRESS) -> bad free"},
        {"MemFree(0x00101000)", "MemFree(0xADDRESS)"},
        {"key 0x3b 0x193 -> NewKey", "key 0x3b 0x193 -> NewKey"},
        {"0x1234567 0x12345678", "0x1234567 0xADDRESS"},
        {"0x0123456789abcdef0", "0xADDRESS0"},  // at most 16 digits
        {"0x", "0x"},
    };
    for (const auto &c : cases) EXPECT_EQ(WithoutAddresses(c.trace), c.expected) << c.trace;
}

}  // namespace
}  // namespace handset::arm
