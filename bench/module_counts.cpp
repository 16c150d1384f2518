// module_counts SCENARIO CALLS: runs one of the module's hot paths CALLS
// times, for callgrind to count the instructions (bench/count.sh).
// `module_counts --list` names the scenarios and the routine each calls.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_platform.h"
#include "bench/scenarios.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const bench::Scenario &s : bench::Scenarios()) {
            std::printf("%s %s\n", s.name, s.routine);
        }
        return 0;
    }
    const bench::Scenario *scenario = argc == 3 ? bench::FindScenario(argv[1]) : nullptr;
    char *end = nullptr;
    long calls = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (scenario == nullptr || end == argv[2] || *end != '\0' || calls <= 0) {
        std::fprintf(stderr, "usage: module_counts SCENARIO CALLS, or module_counts --list\n");
        return 2;
    }
    scenario->set_up();
    bench::ResetServiceCalls();
    for (long i = 0; i < calls; ++i) scenario->run();
    // Service calls per run, so the counter can tell a path that makes none.
    auto per_run = [calls](uint64_t count) {
        return static_cast<double>(count) / static_cast<double>(calls);
    };
    std::printf("service_calls_per_run %g\nplays_per_run %g\npauses_per_run %g\n",
                per_run(bench::ServiceCalls()), per_run(bench::PlaySoundCalls()),
                per_run(bench::PauseCalls()));
    return 0;
}
