// The module's value parsers (settings/parsers.cpp, compiled into this
// library from the module's own source) run on the handset's side. They
// reach the platform as in the module: TextCompare through the service
// table of the module header, the key codes through the platform
// constants. Here both hold what the handset gives a loaded module.
#include <string>

#include "handset/check/module_view.h"
#include "handset/services/key_names.h"
#include "handset/services/text_services.h"
#include "platform/constants.h"
#include "platform/services.h"
#include "settings/config.h"

namespace zx = zandelorix;

// The record the parsers read their service table from; in the module it
// is the module header itself.
zx::ModuleHeader zandelorix_module_self = {};

namespace handset {

namespace {

int32_t CompareForParsers(const char *a, const char *b) { return CompareTexts(a, b); }

// Fills the table and the constants once, before the first parse.
void PrepareParsers() {
    static zx::Service services[zx::kServiceTableSize] = {};
    static const bool ready = [] {
        services[zx::kTextCompare] = reinterpret_cast<zx::Service>(&CompareForParsers);
        zandelorix_module_self.services = services;
        for (zx::PlatformConstant &slot : zx::platform_constants) {
            slot.value = PlatformConstantValue(slot.number).value_or(0);
        }
        return true;
    }();
    (void)ready;
}

// The value as the module receives it from ConfigLookup: zero-terminated.
template <typename Parser>
int32_t Parse(Parser parser, std::string_view text) {
    PrepareParsers();
    return parser(std::string(text).c_str());
}

}  // namespace

int32_t KeyOrModeValue(std::string_view text) { return Parse(zx::Char2Key, text); }
int32_t HexValue(std::string_view text) { return Parse(zx::h2i, text); }
int32_t DecimalValue(std::string_view text) { return Parse(zx::char2int, text); }
int32_t SwitchValue(std::string_view text) { return Parse(zx::onoff2int, text); }

}  // namespace handset
