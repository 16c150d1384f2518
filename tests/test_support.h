// Shared helpers for the module's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_platform.h"

using Calls = std::vector<std::string>;

// Every test starts from a freshly loaded module.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { fake::Reset(); }

    // A configuration in the fake's plain form: "[Key] value" lines.
    static void GiveConfig(const std::string &text) { fake::platform().config_file = text; }
    static void StartModule() { EXPECT_EQ(zandelorix::main(), 0); }
    static int32_t Key(zandelorix::PlatformConstantSlot slot) { return fake::ConstantValue(slot); }
    static Calls PlayedSounds() {
        Calls names;
        for (const std::string &call : fake::CallsStartingWith("PlaySound("))
            names.push_back(call.substr(call.rfind(", \"") + 3, 2));
        return names;
    }
};
