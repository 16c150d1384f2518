// The module's hot paths, each set up once and run many times: by the
// instruction counter under callgrind and by the Google Benchmark program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Scenario {
    const char *name;
    const char *routine;  // the module routine one run calls
    void (*set_up)();
    void (*run)();  // one call of the routine
};

const std::vector<Scenario> &Scenarios();
const Scenario *FindScenario(const std::string &name);

}  // namespace bench
