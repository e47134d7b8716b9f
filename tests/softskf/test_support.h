// Shared pieces of the software device's tests: a fresh store per test,
// running the softskf command, and small helpers around the SKF calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/api/softskf_control.h"
#include "tests/common/test_helpers.h"

namespace softskf_test {

using test_helpers::CommandResult;
// Hex text of bytes, for messages about non-secret values.
using test_helpers::Hex;

// Runs the softskf command with the arguments (the store option is added
// by StoreTest::Cli). Arguments are never printed: they may hold PINs.
CommandResult RunCommand(const std::vector<std::string> &args);

// The names in an SKF name list of the given size.
using test_helpers::SplitNameList;

// The names SKF_EnumFiles lists (a failure is reported).
std::vector<std::string> FileNames(HAPPLICATION app);

// Each test gets its own store in a new temporary directory, selected
// through SOFTSKF_STORE, and a clean test-control state.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CommandResult Cli(std::vector<std::string> args) const;
    // softskf init NAME with fixed label, serial and the PINs below.
    void InitDevice(const std::string &name, const std::vector<std::string> &extra = {}) const;

    DEVHANDLE Connect(const std::string &name);
    HAPPLICATION OpenFirstApplication(DEVHANDLE device);

    std::string dir_;
    std::string store_;
    static constexpr const char *kUserPin = test_helpers::kUserPin;
    static constexpr const char *kSoPin = test_helpers::kSoPin;
};

// A store with device DEV1 made by `softskf init` alone (no container),
// connected, with its application open.
class OpenApplicationTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        device_ = Connect("DEV1");
        app_ = OpenFirstApplication(device_);
    }
    void TearDown() override {
        EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        StoreTest::TearDown();
    }

    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

}  // namespace softskf_test
