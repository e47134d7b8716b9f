/*
 * Gives each test a store path of its own and checks at the end that no handle stayed open.
 * Library calls find the store through SOFTSKF_STORE and the command through --store; both get
 * store_, so a device made by InitDevice can be opened with Connect.
 */
#include "tests/softskf/test_support.h"

#include <stdlib.h>

namespace softskf_test {

CommandResult RunCommand(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {SOFTSKF_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_helpers::RunProgram(argv);
}

void StoreTest::SetUp() {
    dir_ = test_helpers::MakeTempDirectory("softskf-test");
    ASSERT_FALSE(dir_.empty());
    store_ = dir_ + "/store/store.db";
#ifdef _WIN32
    _putenv_s("SOFTSKF_STORE", store_.c_str());
#else
    setenv("SOFTSKF_STORE", store_.c_str(), 1);
#endif
    softskf_test_reset();
}

void StoreTest::TearDown() {
    // EXPECT lets the cleanup below run even when handles are left.
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 0u) << "a test left handles open";
    softskf_test_reset();
    test_helpers::RemoveDirectory(dir_);
}

CommandResult StoreTest::Cli(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--store", store_});
    return RunCommand(args);
}

void StoreTest::InitDevice(const std::string &name, const std::vector<std::string> &extra) const {
    std::vector<std::string> args = {"init",           name,         "--label", "Label " + name, "--serial",
                                     "SERIAL-" + name, "--user-pin", kUserPin,  "--so-pin",      kSoPin};
    args.insert(args.end(), extra.begin(), extra.end());
    CommandResult result = Cli(args);
    // ASSERT leaves only this helper; the calling test goes on after the failure.
    ASSERT_EQ(result.status, 0) << result.err;
}

DEVHANDLE StoreTest::Connect(const std::string &name) {
    DEVHANDLE device = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>(name.c_str()), &device), SAR_OK);
    return device;
}

HAPPLICATION StoreTest::OpenFirstApplication(DEVHANDLE device) {
    char names[256];
    ULONG size = sizeof names;
    EXPECT_EQ(SKF_EnumApplication(device, names, &size), SAR_OK);
    HAPPLICATION app = nullptr;
    // The list's names each end in a zero, so its start reads as the first name.
    EXPECT_EQ(SKF_OpenApplication(device, names, &app), SAR_OK);
    return app;
}

std::vector<std::string> FileNames(HAPPLICATION app) {
    ULONG size = 0;
    // The call without a buffer only asks for the size that the second call fills.
    EXPECT_EQ(SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    std::vector<char> list(size);
    EXPECT_EQ(SKF_EnumFiles(app, list.data(), &size), SAR_OK);
    return SplitNameList(list.data(), size);
}

}  // namespace softskf_test
