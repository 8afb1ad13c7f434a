#pragma once
// A test suite whose tests share one Xvfb display, started before its first test and stopped
// after its last: starting a display per test would cost each test a second.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

// `missing` names what the machine lacks for the suite (empty when nothing): then no display is
// started and every test is skipped with that reason.
template <std::string (*missing)()>
class SharedDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (missing().empty())
            s_display = new Display(1024, 768);
    }
    static void TearDownTestSuite()
    {
        delete s_display;
        s_display = nullptr;
    }
    void SetUp() override
    {
        if (auto reason = missing(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(s_display && s_display->ok()) << "Xvfb did not start";
    }

    static inline Display* s_display = nullptr;
};

}
