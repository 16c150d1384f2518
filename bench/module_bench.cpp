// Google Benchmark of the module's hot paths (the scenarios of
// scenarios.cpp) and of reading the configuration with the handset's
// ConfigLookup, on the bundled file and on larger ones.
//
// module_bench [--ini FILE] [benchmark options]: FILE is the bundled
// Zandelorix.ini; without it a file of the same settings is made up.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/config.h"
#include "bench/bench_platform.h"
#include "bench/scenarios.h"

namespace {

std::string g_bundled_ini =
    "# The talking clock's settings\n"
    "[PlayKey]          PLAY\n"
    "[PlayKeyMode]      SHORT_PRESS\n"
    "[ExitKey]          ESC\n"
    "[ExitKeyMode]      LONG_PRESS\n"
    "[SoundPath]        ../build/voices/ru\n"
    "[SoundsExtention]  wav\n"
    "[AutoPlayTime]     15\n"
    "[DelayTime]        120\n"
    "[CheckNoSoundAutoPlay]  on\n"
    "[CheckNoSound]          on\n"
    "[CheckCameraBook]       on\n";

// A key hook that does nothing, called the way the scenarios call NewKey:
// what the call itself costs, apart from the module's work.
__attribute__((noinline)) int32_t EmptyKeyHook(int32_t, int32_t, int32_t) { return 0; }
int32_t (*volatile g_empty_hook)(int32_t, int32_t, int32_t) = EmptyKeyHook;
volatile int32_t g_sink;

void BM_EmptyKeyHook(benchmark::State &state) {
    for (auto _ : state) g_sink = g_empty_hook(bench::kPlayKey + 1, 0, bench::kShortPress);
}

void RunScenario(benchmark::State &state, const bench::Scenario *scenario) {
    scenario->set_up();
    for (auto _ : state) scenario->run();
}

// The bundled file grown to `size` bytes with comment lines before it, so
// every key is found at the end and each lookup walks the whole text.
std::string GrownIni(size_t size) {
    const std::string line =
        "# a comment line that only makes the file longer, "
        "as a long explanation would\n";
    std::string text;
    while (text.size() + line.size() + g_bundled_ini.size() <= size) text += line;
    text.append(size - text.size() - g_bundled_ini.size(), '#');
    if (size > g_bundled_ini.size()) text.back() = '\n';
    return text + g_bundled_ini;
}

void BM_GetIniKey(benchmark::State &state) {
    size_t size = static_cast<size_t>(state.range(0));
    bench::InstallPlatform();
    bench::SetConfigFile(size <= g_bundled_ini.size() ? g_bundled_ini : GrownIni(size));
    for (auto _ : state) zandelorix::get_ini_key();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    if (zandelorix::resident.AutoPlayTime != 15) state.SkipWithError("settings not read");
}

bool ReadFile(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--ini") == 0) {
        if (!ReadFile(argv[2], g_bundled_ini)) {
            std::fprintf(stderr, "module_bench: cannot read %s\n", argv[2]);
            return 2;
        }
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    benchmark::RegisterBenchmark("empty_key_hook", BM_EmptyKeyHook);
    for (const bench::Scenario &scenario : bench::Scenarios()) {
        benchmark::RegisterBenchmark(scenario.name, RunScenario, &scenario);
    }
    benchmark::RegisterBenchmark("get_ini_key", BM_GetIniKey)
        ->Arg(static_cast<int64_t>(g_bundled_ini.size()))
        ->Arg(16 << 10)
        ->Arg(128 << 10)
        ->Arg(1 << 20)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
