// PINs: verification against the stored hash, retry counts and lockout,
// change and unblock, and the process-wide security state.
#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Drives the PIN functions against a device that allows three tries and follows two kinds of
// state: the retry counts, read back through SKF_GetPINInfo, and the login, seen by whether a
// protected file can be read. The fixture creates the device and the file, connects, and keeps the
// handles in device_ and app_. Remaining and ReadPrivate probe through those handles, so a test
// that reconnects has to store the new ones there, where TearDown also finds the device to
// disconnect. The command tool serves to change or inspect the same store from outside the
// library.
char *Text(const char *text) {
    return const_cast<char *>(text);
}

class PinTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Three tries keep the traces short: 3, 2, 1, 0. Remaining checks this maximum on each
        // call, so the two numbers must change together.
        InitDevice("DEV1", {"--retries", "3"});
        // A file only the verified user may read shows the security state.
        ASSERT_EQ(Cli({"file", "DEV1", "private", "--hex", "c0ffee", "--read-rights", "10"}).status, 0);
        device_ = Connect("DEV1");
        app_ = OpenFirstApplication(device_);
    }
    void TearDown() override {
        // device_ is still null when SetUp stopped at its assertion, since GoogleTest runs
        // TearDown even then. The disconnect comes before the base TearDown, while the fixture's
        // store is still in place.
        if (device_ != nullptr) {
            EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        }
        StoreTest::TearDown();
    }
    // Returns the status alone, as the tests care about the right to read and not the content. It
    // asks for 8 bytes of a 3-byte file, and the tests expect SAR_OK for that once the user is
    // verified.
    ULONG ReadPrivate(HAPPLICATION app) {
        BYTE data[8];
        ULONG length = 0;
        return SKF_ReadFile(app, Text("private"), 0, sizeof data, data, &length);
    }
    ULONG Remaining(ULONG type) {
        // The starting values are ones the expectations would reject, so a call that returns
        // without filling them in is noticed. If the call fails, the caller gets 99, which matches
        // no expected count.
        ULONG max = 0, remaining = 99;
        BOOL isDefault = TRUE;
        EXPECT_EQ(SKF_GetPINInfo(app_, type, &max, &remaining, &isDefault), SAR_OK);
        EXPECT_EQ(max, 3u);
        EXPECT_EQ(isDefault, FALSE);
        return remaining;
    }
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

TEST_F(PinTest, WrongPinsCountDownLockAndTheRightPinResets) {
    ULONG retries = 99;
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text("0000"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(Remaining(USER_TYPE), 2u);
    EXPECT_EQ(Remaining(ADMIN_TYPE), 3u) << "the administrator PIN has its own count";
    // The right PIN sets the count back to its maximum, from 2 to 3, and does not merely stop it
    // falling.
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
    EXPECT_EQ(Remaining(USER_TYPE), 3u);
    // The try that uses up the last retry still reports SAR_PIN_INCORRECT with 0 left;
    // SAR_PIN_LOCKED starts with the next call.
    for (ULONG expected : {2u, 1u, 0u}) {
        EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text("12345"), &retries), SAR_PIN_INCORRECT);
        EXPECT_EQ(retries, expected);
    }
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_PIN_LOCKED)
        << "locked also for the right PIN";
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text("0000"), &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);
    EXPECT_EQ(Remaining(USER_TYPE), 0u);
    // The command reads the count from the store, so the lockout is shown to be saved there and
    // not just held in the library's memory.
    EXPECT_NE(Cli({"list"}).out.find("0 of 3 retries left (locked)"), std::string::npos);
}

TEST_F(PinTest, BadArgumentsChangeNoCount) {
    // Refused for its 65 characters. The string must outlive the case table, which keeps just its
    // c_str pointer.
    std::string tooLong(65, '1');
    ULONG retries = 0;
    // A null PIN is a bad parameter while an empty one is a bad length. The last case passes the
    // right PIN with an unknown user type, so the type alone causes the refusal.
    struct Case {
        ULONG type;
        const char *pin;
        ULONG expected;
    } cases[] = {{USER_TYPE, nullptr, SAR_INVALIDPARAMERR},
                 {USER_TYPE, "", SAR_PIN_LEN_RANGE},
                 {USER_TYPE, tooLong.c_str(), SAR_PIN_LEN_RANGE},
                 {7, kUserPin, SAR_USER_TYPE_INVALID}};
    for (const Case &c : cases) EXPECT_EQ(SKF_VerifyPIN(app_, c.type, Text(c.pin), &retries), c.expected);
    // Four refusals and still 3 left: a call turned down for its arguments is not a guess at the
    // PIN.
    EXPECT_EQ(Remaining(USER_TYPE), 3u);
    EXPECT_EQ(SKF_VerifyPIN(nullptr, USER_TYPE, Text(kUserPin), &retries), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_VerifyPIN(device_, USER_TYPE, Text(kUserPin), &retries), SAR_INVALIDHANDLEERR)
        << "a device handle is not an application handle";
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    EXPECT_EQ(SKF_GetPINInfo(app_, USER_TYPE, nullptr, &remaining, &isDefault), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GetPINInfo(app_, 5, &max, &remaining, &isDefault), SAR_USER_TYPE_INVALID);
}

TEST_F(PinTest, ChangePinNeedsTheOldPin) {
    ULONG retries = 0;
    // A wrong old PIN costs a retry just as a failed verification does, 3 to 2; otherwise changing
    // the PIN would allow unlimited guesses. The successful change below brings the count back to
    // 3.
    EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, Text("9999"), Text("5678"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, Text(kUserPin), Text("5678"), &retries), SAR_OK);
    EXPECT_EQ(Remaining(USER_TYPE), 3u);
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text("5678"), &retries), SAR_OK);
    EXPECT_EQ(SKF_ChangePIN(app_, ADMIN_TYPE, Text(kSoPin), Text("11112222"), &retries), SAR_OK);
    EXPECT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, Text("11112222"), &retries), SAR_OK);
    // The old PIN is right here, so the refusal comes from the empty new one.
    EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, Text("5678"), Text(""), &retries), SAR_PIN_LEN_RANGE);
}

TEST_F(PinTest, UnblockWithTheAdministratorPinSetsANewUserPin) {
    ULONG retries = 0;
    // The results are ignored because the next assertion confirms the lock they should lead to.
    for (int i = 0; i < 3; ++i) SKF_VerifyPIN(app_, USER_TYPE, Text("0000"), &retries);
    ASSERT_EQ(Remaining(USER_TYPE), 0u);
    // The wrong administrator PIN is charged to the administrator's count, and retries reports
    // that count, not the locked user's.
    EXPECT_EQ(SKF_UnblockPIN(app_, Text("wrong"), Text("2468"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(Remaining(ADMIN_TYPE), 2u);
    EXPECT_EQ(SKF_UnblockPIN(app_, Text(kSoPin), Text("2468"), &retries), SAR_OK);
    // A successful unblock restores both counts: the user's from 0 and the administrator's from 2.
    EXPECT_EQ(Remaining(USER_TYPE), 3u);
    EXPECT_EQ(Remaining(ADMIN_TYPE), 3u);
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text("2468"), &retries), SAR_OK);
    EXPECT_EQ(ReadPrivate(app_), SAR_OK);
}

TEST_F(PinTest, CommandUnblocksALockedPin) {
    ULONG retries = 0;
    for (int i = 0; i < 3; ++i) SKF_VerifyPIN(app_, USER_TYPE, Text("0000"), &retries);
    // The command changes the PIN in the store while app_ stays open, so the verification below
    // shows that the library picks up the new hash and count without a reconnect.
    CommandResult result = Cli({"unblock", "DEV1", "--so-pin", kSoPin, "--new-user-pin", "8642"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text("8642"), &retries), SAR_OK);
}

TEST_F(PinTest, VerifiedStateOutlivesHandlesUntilClearedOrUnplugged) {
    EXPECT_EQ(ReadPrivate(app_), SAR_USER_NOT_LOGGED_IN);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    EXPECT_EQ(ReadPrivate(app_), SAR_OK);
    // Close everything and connect again: the device stays verified.
    EXPECT_EQ(SKF_CloseApplication(app_), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    // Both members are replaced because the old handles ended with the disconnect; Remaining,
    // ReadPrivate and TearDown would otherwise use dead ones.
    device_ = Connect("DEV1");
    app_ = OpenFirstApplication(device_);
    EXPECT_EQ(ReadPrivate(app_), SAR_OK);
    // Cleared explicitly.
    EXPECT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    EXPECT_EQ(ReadPrivate(app_), SAR_USER_NOT_LOGGED_IN);
    // Ended by an unplug made by another process.
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    // Plugged in again at once, so the read further down fails for the lost login and not with
    // SAR_DEVICE_REMOVED. The library makes no call between the two commands and still has to
    // notice the unplug.
    ASSERT_EQ(Cli({"unplug", "DEV1"}).status, 0);
    ASSERT_EQ(Cli({"plug", "DEV1"}).status, 0);
    EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    device_ = Connect("DEV1");
    app_ = OpenFirstApplication(device_);
    EXPECT_EQ(ReadPrivate(app_), SAR_USER_NOT_LOGGED_IN);
    // And by an unplug through the test control.
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    ASSERT_EQ(softskf_test_set_present("DEV1", FALSE), SAR_OK);
    ASSERT_EQ(softskf_test_set_present("DEV1", TRUE), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    device_ = Connect("DEV1");
    app_ = OpenFirstApplication(device_);
    EXPECT_EQ(ReadPrivate(app_), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(PinTest, ApplicationsListAndOpenByName) {
    char names[64];
    ULONG size = 0;
    // A null buffer asks for the size: 7 letters, the NUL ending the name and the NUL ending the
    // list make 9. The second call passes that size back as the buffer's capacity.
    ASSERT_EQ(SKF_EnumApplication(device_, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 9u) << "softskf\\0\\0";
    ASSERT_EQ(SKF_EnumApplication(device_, names, &size), SAR_OK);
    EXPECT_EQ(SplitNameList(names, size), std::vector<std::string>{"softskf"});
    HAPPLICATION other = nullptr;
    EXPECT_EQ(SKF_OpenApplication(device_, Text("nosuch"), &other), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_OpenApplication(device_, nullptr, &other), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_OpenApplication(device_, Text("softskf"), nullptr), SAR_INVALIDPARAMERR);
    // None of the refused opens may leave a handle behind in the output.
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(SKF_CloseApplication(device_), SAR_INVALIDHANDLEERR);
}

}  // namespace
}  // namespace softskf_test
