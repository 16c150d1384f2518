// A recording fake of the handset's service table: every service call is
// logged in order with its arguments, and a test sets what the platform
// holds and triggers key events, timer expiries and the deferred call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../core/resident.h"
#include "../platform/constants.h"
#include "../platform/services.h"

namespace fake {

struct App {
    std::string name;
    std::vector<uint16_t> book_item_counts;  // one entry per book
};

struct Platform {
    // What the platform holds; a test sets these before the module runs.
    std::optional<std::string> config_file;  // Zandelorix.ini, or none
    bool status_fails = false;
    std::optional<uint32_t> status_size;     // overrides the real size
    bool alloc_fails = false;
    std::optional<int32_t> read_result;      // overrides FileRead's count
    zandelorix::DateTime clock{};
    uint8_t silent = 0;
    std::vector<App> apps;

    // What the module did.
    std::vector<std::string> calls;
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
void Reset();

// The value the fake gives a platform constant: never its number.
int32_t ConstantValue(zandelorix::PlatformConstantSlot slot);

void SetClock(int hour, int minute, int second);
int32_t PressKey(int32_t key, int32_t mode, int32_t second_value = 0);
void FireTimer();
void RunDeferred();

// The service names of the recorded calls, without arguments.
std::vector<std::string> CallNames();
// Recorded calls whose text starts with `prefix`.
std::vector<std::string> CallsStartingWith(const std::string &prefix);
void ClearCalls();

}  // namespace fake
