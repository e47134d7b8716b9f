// Shared pieces of the software device's tests: a fresh store per test,
// running the softskf command, and small helpers around the SKF calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/api/softskf_control.h"

namespace softskf_test {

struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the softskf command with the arguments (the store option is added
// by StoreTest::Cli). Arguments are never printed: they may hold PINs.
CommandResult RunCommand(const std::vector<std::string> &args);

// Hex text of bytes, for messages about non-secret values.
std::string Hex(const void *data, size_t length);

// The names in an SKF name list of the given size.
std::vector<std::string> SplitNameList(const char *list, ULONG size);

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
    static constexpr const char *kUserPin = "1234";
    static constexpr const char *kSoPin = "87654321";
};

}  // namespace softskf_test
