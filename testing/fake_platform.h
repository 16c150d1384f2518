// The one fake platform of the module's tests, the fuzz targets and the
// benches: a service table made from the service list, linked with the
// module's own objects. A test sets what the platform holds and triggers
// key events, timer expiries and the deferred call; every service counts
// its calls, and with `record` (the module's tests) writes each call with
// its arguments as a line and keeps track of every block. Without it (fuzz
// targets, benches) the services cost the least they can and still give
// the module what it must have.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resident.h"
#include "platform/constants.h"
#include "platform/services.h"

namespace fake {

struct App {
    std::string name;
    std::vector<uint16_t> book_item_counts;  // one entry per book
};

// The value of `key` in configuration `text`, or nullopt.
using Lookup = std::optional<std::string> (*)(std::string_view text, std::string_view key);
// The fake's own: the key at the start of a line, the value after one blank.
std::optional<std::string> PlainLookup(std::string_view text, std::string_view key);

struct Settings {
    // Each call as a line in `calls`, each block in `live_blocks` (the
    // module's tests); off, calls are only counted (fuzz targets, benches).
    bool record = true;
    // FormatWide and TextFromWide write their texts; off, they leave them
    // empty, so that a bench measures the module's code and not theirs
    // (no application is then the camera).
    bool texts = true;
    Lookup lookup = PlainLookup;  // ConfigLookup's rule
};

struct Platform {
    // What the platform holds; a test sets these before the module runs.
    std::optional<std::string> config_file;  // Zandelorix.ini, or none
    bool status_fails = false;
    std::optional<uint32_t> status_size;  // overrides the real size
    bool alloc_fails = false;
    std::optional<int32_t> read_result;  // overrides FileRead's count
    zandelorix::DateTime clock{};
    uint8_t silent = 0;
    std::vector<App> apps;  // shown at the next ShowApps

    // What the module did.
    std::vector<std::string> calls;  // with Settings::record
    zandelorix::KeyHook hook = nullptr;
    zandelorix::TimerRoutine timer_routine = nullptr;
    zandelorix::DeferredRoutine deferred = nullptr;
    int open_files = 0;
    std::map<void *, std::string> live_blocks;  // block -> what it holds
    void *released = nullptr;
};

Platform &platform();

// Zeroes the resident state as a load does, clears the fake, installs the
// service table and fills the platform constants.
void Reset(const Settings &settings = {});

// The value the fake gives a platform constant: never its number, distinct
// and negative, so a slot number or a sign mix-up shows.
int32_t ConstantValue(zandelorix::PlatformConstantSlot slot);

void SetClock(int hour, int minute, int second);
// Puts platform().apps in the list the module walks; PressKey and
// FireTimer do it first.
void ShowApps();
int32_t PressKey(int32_t key, int32_t mode, int32_t second_value = 0);
void FireTimer();
void RunDeferred();

// Calls of service `number`, and of all services, since the last Reset or
// ClearCalls.
uint64_t Calls(zandelorix::ServiceNumber number);
uint64_t AllCalls();
// The service names of the recorded calls, without arguments.
std::vector<std::string> CallNames();
// Recorded calls whose text starts with `prefix`.
std::vector<std::string> CallsStartingWith(const std::string &prefix);
// Forgets the calls so far, recorded and counted.
void ClearCalls();

}  // namespace fake
