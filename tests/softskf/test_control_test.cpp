// The test-control functions: handle counts, call counts, injected
// failures, plugging, unplugging at a chosen call and reset.
#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Two connections to one device are two handles, each counted until its own disconnect. No
// application is opened, so the count of all kinds equals the device count.
TEST_F(StoreTest, OpenHandleCountsFollowConnectAndDisconnect) {
    InitDevice("DEV1");
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 0u);
    DEVHANDLE first = Connect("DEV1");
    DEVHANDLE second = Connect("DEV1");
    EXPECT_NE(first, second);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 2u);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 2u);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_APPLICATION), 0u);
    EXPECT_EQ(softskf_test_open_handles(77), 0u) << "an unknown kind counts nothing";
    EXPECT_EQ(SKF_DisConnectDev(first), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 1u);
    // Reset closes nothing, so second must still be disconnected or the handle check in TearDown
    // fails.
    softskf_test_reset();
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 1u) << "reset leaves handles open";
    EXPECT_EQ(SKF_DisConnectDev(second), SAR_OK);
}

TEST_F(StoreTest, CallCountsPerFunctionUntilReset) {
    InitDevice("DEV1");
    ULONG size = 0;
    // The results are ignored because only the number of calls matters; a null list just asks for
    // the size.
    for (int i = 0; i < 3; ++i) SKF_EnumDev(TRUE, nullptr, &size);
    SKF_DisConnectDev(nullptr);
    EXPECT_EQ(softskf_test_call_count("SKF_EnumDev"), 3u);
    EXPECT_EQ(softskf_test_call_count("SKF_DisConnectDev"), 1u) << "failed calls count too";
    // Stays 0 although a device was made: InitDevice goes through the softskf command, not through
    // SKF calls of this test.
    EXPECT_EQ(softskf_test_call_count("SKF_ConnectDev"), 0u);
    EXPECT_EQ(softskf_test_call_count("NoSuchFunction"), 0u);
    EXPECT_EQ(softskf_test_call_count(nullptr), 0u);
    softskf_test_reset();
    EXPECT_EQ(softskf_test_call_count("SKF_EnumDev"), 0u);
}

TEST_F(StoreTest, InjectedFailureHitsTheNthCallOnlyAndDoesNothingElse) {
    InitDevice("DEV1");
    // The fault waits for the second SKF_ConnectDev; the first and third succeed, so two handles
    // are open in the end.
    softskf_test_fail_call("SKF_ConnectDev", 2, SAR_FAIL);
    DEVHANDLE first = nullptr, second = nullptr, third = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("DEV1"), &first), SAR_OK);
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("DEV1"), &second), SAR_FAIL);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 1u) << "the failed call opened a handle";
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("DEV1"), &third), SAR_OK) << "the fault fires once";
    EXPECT_EQ(softskf_test_call_count("SKF_ConnectDev"), 3u);

    // A failed disconnect keeps the handle; a new request replaces the old
    // one; nth 0 cancels.
    softskf_test_fail_call("SKF_DisConnectDev", 1, SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_DisConnectDev(first), SAR_DEVICE_REMOVED);
    // The two handles are first and third: second was never opened, and the refused disconnect
    // left first usable.
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 2u);
    // The request for call 5 is gone once the next one is made. The number counts from the
    // request: SKF_DisConnectDev has already run once, yet nth 1 hits the call that follows.
    softskf_test_fail_call("SKF_DisConnectDev", 5, SAR_FAIL);
    softskf_test_fail_call("SKF_DisConnectDev", 1, SAR_MEMORYERR);
    EXPECT_EQ(SKF_DisConnectDev(first), SAR_MEMORYERR);
    softskf_test_fail_call("SKF_DisConnectDev", 1, SAR_FAIL);
    softskf_test_fail_call("SKF_DisConnectDev", 0, 0);
    EXPECT_EQ(SKF_DisConnectDev(first), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(third), SAR_OK);
}

// A run of failures: calls nth to nth + count - 1 fail, the ones before and
// after do not.
TEST_F(StoreTest, InjectedFailuresInARow) {
    InitDevice("DEV1");
    ULONG size = 0;
    // With nth 2 and count 3, calls 2, 3 and 4 fail and calls 1, 5 and 6 succeed, as in the row of
    // answers below.
    softskf_test_fail_calls("SKF_EnumDev", 2, 3, SAR_FAIL);
    const ULONG expected[] = {SAR_OK, SAR_FAIL, SAR_FAIL, SAR_FAIL, SAR_OK, SAR_OK};
    for (ULONG want : expected) EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), want);
    // On its own this would fail the next two calls; the request after it takes it back although
    // its nth is not 0.
    softskf_test_fail_calls("SKF_EnumDev", 1, 2, SAR_FAIL);
    softskf_test_fail_calls("SKF_EnumDev", 1, 0, SAR_FAIL);
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK) << "count 0 cancels";
}

TEST_F(StoreTest, PendingFaultsEndWithReset) {
    InitDevice("DEV1");
    // Aimed at the very next call, so the SKF_EnumDev below would fail if the reset kept the
    // fault.
    softskf_test_fail_call("SKF_EnumDev", 1, SAR_FAIL);
    softskf_test_reset();
    ULONG size = 0;
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
}

TEST_F(StoreTest, SetPresentPlugsAndUnplugs) {
    InitDevice("DEV1");
    InitDevice("DEV2");
    char list[64];
    // The size goes in as the room in the list and comes back as the length of the names, so it is
    // set again before the second listing.
    ULONG size = sizeof list;
    ASSERT_EQ(softskf_test_set_present("DEV1", FALSE), SAR_OK);
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list, size), std::vector<std::string>{"DEV2"});
    DEVHANDLE device = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>("DEV1"), &device), SAR_DEVICE_REMOVED);
    ASSERT_EQ(softskf_test_set_present("DEV1", TRUE), SAR_OK);
    size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list, size), (std::vector<std::string>{"DEV1", "DEV2"}));
    // Only a failure is required for an unknown or null name; the test does not fix the code.
    EXPECT_NE(softskf_test_set_present("NOSUCH", TRUE), SAR_OK);
    EXPECT_NE(softskf_test_set_present(nullptr, TRUE), SAR_OK);
    // The command works on the same store, so it must see the device plugged in again too.
    CommandResult listed = Cli({"list", "DEV1"});
    EXPECT_NE(listed.out.find("(present)"), std::string::npos) << listed.out;
}

TEST_F(StoreTest, UnplugAtCallPullsTheDeviceOutAtTheStartOfThatCall) {
    InitDevice("DEV1");
    DEVHANDLE device = Connect("DEV1");
    DEVINFO info;
    // Counting starts here: the Connect above is not included, so the two SKF_GetDevInfo calls are
    // numbers 1 and 2.
    softskf_test_unplug_at_call("DEV1", 2);
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_OK) << "the first call meets the device";
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_DEVICE_REMOVED) << "the second does not";
    // The handle outlives the device and still has to be closed. The device is then plugged back
    // in, or the next Connect would fail.
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
    ASSERT_EQ(softskf_test_set_present("DEV1", TRUE), SAR_OK);
    // Cancelled, or forgotten by a reset, nothing is pulled out.
    device = Connect("DEV1");
    // Would hit the SKF_GetDevInfo just below; the request with 0 withdraws it.
    softskf_test_unplug_at_call("DEV1", 1);
    softskf_test_unplug_at_call("DEV1", 0);
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
    softskf_test_unplug_at_call("DEV1", 1);
    softskf_test_reset();
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

}  // namespace
}  // namespace softskf_test
