// Tests of the core against the in-process test double of the host library.
#ifndef TESTS_DOUBLE_DOUBLE_FIXTURE_H
#define TESTS_DOUBLE_DOUBLE_FIXTURE_H

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "tests/double/call_log.h"
#include "tests/double/hidsmbus_double.h"

class DoubleTest : public testing::Test {
protected:
    void TearDown() override { CloseDevice(); }

    // Takes the script and opens the bridge with it.
    void OpenWith(const std::string &script) {
        hidsmbus_double::Load(script);
        ASSERT_EQ(OpenDevice(), 0);
    }

    std::vector<Call> Calls() const { return ParseCallLog(hidsmbus_double::Log()); }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call &call : Calls()) {
            names.push_back(call.function);
        }
        return names;
    }

    // The bytes of every write, in order, as "slave: bytes".
    std::vector<std::string> Writes() const {
        return ::Writes(Calls());
    }
};

#endif
