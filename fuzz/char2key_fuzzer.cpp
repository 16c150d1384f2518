// Char2Key on arbitrary text: a whole name of the key-name table gives its
// slot's value after comparing the names before it and no later one;
// every other text gives what h2i gives.
#include <cstring>
#include <string>

#include "settings/config.h"
#include "fuzz/fuzz_support.h"
#include "testing/value_rule_cases.h"

using namespace zandelorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Install();
    char *text = fuzzsupport::NewText(data, size);
    int32_t got = Char2Key(text);
    int compares = int(fake::Calls(kTextCompare));
    FUZZ_CHECK(fake::AllCalls() == fake::Calls(kTextCompare),
               "Char2Key(\"%s\") called a service other than TextCompare", text);
    int32_t by_h2i = h2i(text);

    int name = -1;
    for (int i = 0; i < static_cast<int>(kPlatformConstantCount); ++i) {
        if (std::strcmp(text, harness::kKeyNames[i]) == 0) {
            name = i;
            break;
        }
    }
    if (name >= 0) {
        int32_t want = fake::ConstantValue(static_cast<PlatformConstantSlot>(name));
        FUZZ_CHECK(got == want, "Char2Key(\"%s\") = %d, expected slot %d's %d", text, got, name,
                   want);
        FUZZ_CHECK(compares == name + 1, "Char2Key(\"%s\") made %d comparisons, expected %d", text,
                   compares, name + 1);
    } else {
        FUZZ_CHECK(got == by_h2i, "Char2Key(\"%s\") = %d, h2i gives %d", text, got, by_h2i);
        FUZZ_CHECK(compares == static_cast<int>(kPlatformConstantCount),
                   "Char2Key(\"%s\") made %d comparisons, expected all 26", text, compares);
    }
    delete[] text;
    return 0;
}
