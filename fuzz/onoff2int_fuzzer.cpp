// onoff2int on arbitrary text: 1 exactly for "on", both comparisons made
// every time; any other text leaves the switch off (the module gives 0).
#include <cstring>

#include "settings/config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Install();
    char *text = fuzzsupport::NewText(data, size);
    int32_t got = zandelorix::onoff2int(text);
    int32_t want = std::strcmp(text, "on") == 0 ? 1 : 0;
    FUZZ_CHECK(got == want, "onoff2int(\"%s\") = %d, expected %d", text, got, want);
    FUZZ_CHECK(int(fake::Calls(zandelorix::kTextCompare)) == 2,
               "onoff2int(\"%s\") made %d comparisons, expected 2", text,
               int(fake::Calls(zandelorix::kTextCompare)));
    FUZZ_CHECK(fake::AllCalls() == fake::Calls(zandelorix::kTextCompare),
               "onoff2int(\"%s\") called a service other than TextCompare", text);
    delete[] text;
    return 0;
}
