// Waiting in a test for what comes in its own time: a process that answers,
// a device found again, a recording that fills. The patience only bounds a
// failure; a test that passes never waits for it whole.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace harness {

// Whether `holds` came true, asked every 10 ms until `patience` is up.
inline bool Eventually(const std::function<bool()> &holds,
                       std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace harness
