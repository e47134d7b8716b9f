// Token information, login, logout and PIN change on a software token.
#include <cstring>

#include "module_fixture.h"

namespace {

const std::string userPin = kUserPin;
const std::string soPin = kSoPin;

// Each test starts with an initialised module and the device DEV1 bound to slot 1. The helpers
// check with EXPECT rather than ASSERT, so a failed helper is recorded but the test runs on with a
// zero handle or state.
class TokenLoginTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        // Tests below depend on these values: the 21-character serial is longer than its 16-byte
        // token info field, and three retries set how many wrong PINs lock the device.
        ASSERT_EQ(Softskf({"init", "DEV1", "--label", "Token one", "--serial", "SERIAL-0123456789-XYZ",
                           "--user-pin", userPin, "--so-pin", soPin, "--hw", "2.1", "--fw", "3.4",
                           "--retries", "3"})
                      .status,
                  0);
        Refresh();
    }
    // PKCS#11 lets the set of slots change only on a call with a null list, so this size query is
    // what makes the module notice a device that was added, plugged or unplugged. It has to follow
    // each such change, before the slot is used.
    void Refresh() {
        CK_ULONG count = 0;
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    }
    // PKCS#11 demands CKF_SERIAL_SESSION on every open, so callers pass only the extra flags: 0
    // gives a read-only session, CKF_RW_SESSION a read-write one.
    CK_SESSION_HANDLE Open(CK_FLAGS flags, CK_SLOT_ID slot = 1) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_CKR(CKR_OK, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | flags, nullptr, nullptr, &session));
        return session;
    }
    // CKS_RO_PUBLIC_SESSION is 0, the same as the zeroed structure, so after a failed query only
    // the EXPECT_CKR tells the two apart.
    CK_STATE State(CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info = {};
        EXPECT_CKR(CKR_OK, p11->C_GetSessionInfo(session, &info));
        return info.state;
    }
    // The PIN is taken by value because C_Login wants a pointer to non-const characters; the copy
    // provides a writable buffer. The length goes separately and counts no terminator.
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE type, std::string pin) {
        return p11->C_Login(session, type, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    }
    CK_RV SetPin(CK_SESSION_HANDLE session, std::string oldPin, std::string newPin) {
        return p11->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                             reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size());
    }
};

// Token info fields are blank-padded and have no terminating zero, so the full width is taken and
// the padding gets compared as well.
std::string Field(const CK_UTF8CHAR *field, size_t width) {
    return std::string(reinterpret_cast<const char *>(field), width);
}

TEST_F(TokenLoginTest, TokenInfoFromTheDevice) {
    Open(0);  // open sessions change nothing in the counts
    CK_TOKEN_INFO info;
    // The filler makes a field the module leaves alone recognisable afterwards; the utcTime check
    // relies on it.
    memset(&info, 0x5A, sizeof info);
    ASSERT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &info));
    // The label has 9 characters, so 23 blanks fill the 32-byte field.
    EXPECT_EQ(Field(info.label, 32), "Token one" + std::string(23, ' '));
    EXPECT_EQ(Field(info.manufacturerID, 32), "QZAR" + std::string(28, ' '));
    EXPECT_EQ(Field(info.model, 16), "Tavrell" + std::string(9, ' '));
    // The serial is cut after 16 characters, which leaves no room for padding.
    EXPECT_EQ(Field(info.serialNumber, 16), "SERIAL-012345678");
    // Compared as a whole, so an extra flag fails the test just as a missing one does.
    EXPECT_EQ(info.flags, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED);
    // A maximum of 0 is CK_EFFECTIVELY_INFINITE in PKCS#11, not a ban on sessions.
    EXPECT_EQ(info.ulMaxSessionCount, 0u);
    EXPECT_EQ(info.ulSessionCount, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulMaxRwSessionCount, 0u);
    EXPECT_EQ(info.ulRwSessionCount, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulMaxPinLen, 16u);
    EXPECT_EQ(info.ulMinPinLen, 1u);
    EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.hardwareVersion.major, 2);
    EXPECT_EQ(info.hardwareVersion.minor, 1);
    EXPECT_EQ(info.firmwareVersion.major, 3);
    EXPECT_EQ(info.firmwareVersion.minor, 4);
    EXPECT_EQ(info.utcTime[0], 0x5A);  // not written
    // Neither the open session nor the finished query keeps a device connection.
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
}

TEST_F(TokenLoginTest, TokenInfoRefusals) {
    CK_TOKEN_INFO info;
    // Slot 2 is a valid slot with no device in it, while kInvalidSlotId names no slot at all; the
    // two give different errors.
    EXPECT_CKR(CKR_TOKEN_NOT_PRESENT, p11->C_GetTokenInfo(2, &info));
    EXPECT_CKR(CKR_SLOT_ID_INVALID, p11->C_GetTokenInfo(kInvalidSlotId, &info));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetTokenInfo(1, nullptr));
    const struct {
        const char *function;
        CK_RV expected;
    } faults[] = {{"SKF_ConnectDev", CKR_DEVICE_ERROR}, {"SKF_GetDevInfo", CKR_GENERAL_ERROR}};
    // The two faults strike on either side of connecting. When SKF_GetDevInfo fails the device is
    // already open, so the handle count shows that the error path closes it again.
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.function);
        device.failCall(fault.function, 1, SAR_FAIL);
        memset(&info, 0x5A, sizeof info);
        EXPECT_CKR(fault.expected, p11->C_GetTokenInfo(1, &info));
        // A failed query leaves the caller's structure as it was.
        EXPECT_EQ(info.label[0], 0x5A);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
    }
}

TEST_F(TokenLoginTest, UserLoginMovesEverySessionOfTheSlot) {
    MakeDevice("DEV2");
    Refresh();
    // The session on slot 2 is the control: a login on slot 1 must not change it.
    CK_SESSION_HANDLE ro1 = Open(0), ro2 = Open(0), rw = Open(CKF_RW_SESSION), other = Open(0, 2);
    EXPECT_CKR(CKR_OK, Login(rw, CKU_USER, userPin));
    EXPECT_EQ(State(ro1), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(State(ro2), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(State(other), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(State(Open(0)), CKS_RO_USER_FUNCTIONS);                       // a new session joins the login
    EXPECT_CKR(CKR_USER_ALREADY_LOGGED_IN, Login(ro1, CKU_USER, userPin));  // again: refused, still in
    EXPECT_EQ(State(ro1), CKS_RO_USER_FUNCTIONS);
    // The logout goes through a session other than the one that logged in, and still ends the
    // login for the whole slot.
    EXPECT_CKR(CKR_OK, p11->C_Logout(ro2));
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(State(ro1), CKS_RO_PUBLIC_SESSION);
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_Logout(ro2));  // nobody logged in
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_Logout(99));
}

TEST_F(TokenLoginTest, SecurityOfficerNeedsOnlyReadWriteSessions) {
    CK_SESSION_HANDLE ro = Open(0), rw = Open(CKF_RW_SESSION);
    // PKCS#11 has no read-only security officer state, so a single read-only session on the slot
    // blocks this login, even though the login itself comes through the read-write session.
    EXPECT_CKR(CKR_SESSION_READ_ONLY_EXISTS, Login(rw, CKU_SO, soPin));
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(ro));
    EXPECT_CKR(CKR_OK, Login(rw, CKU_SO, soPin));
    EXPECT_EQ(State(rw), CKS_RW_SO_FUNCTIONS);
    CK_SESSION_HANDLE session = 0;
    // The same rule from the other side: while the officer is logged in, no read-only session can
    // be opened.
    EXPECT_CKR(CKR_SESSION_READ_WRITE_SO_EXISTS,
               p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    EXPECT_EQ(State(Open(CKF_RW_SESSION)), CKS_RW_SO_FUNCTIONS);
    // Closing every session of the slot logs out.
    EXPECT_CKR(CKR_OK, p11->C_CloseAllSessions(1));
    EXPECT_EQ(State(Open(0)), CKS_RO_PUBLIC_SESSION);
}

TEST_F(TokenLoginTest, RefusedLogins) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    // Counting from here shows which refusals come from the module itself and which from the
    // device.
    ULONG verifies = device.callCount("SKF_VerifyPIN");
    EXPECT_CKR(CKR_USER_TYPE_INVALID, Login(session, CKU_CONTEXT_SPECIFIC, userPin));
    // 17 characters is one more than the maximum of 16 in the token info. The module answers as
    // for a wrong PIN, without a device call and so without using up a retry.
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_USER, std::string(17, '1')));
    EXPECT_EQ(device.callCount("SKF_VerifyPIN"), verifies);  // neither reached the device
    // Exactly 16 characters is still allowed, so this wrong PIN does go to the device.
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_USER, std::string(16, '1')));
    EXPECT_EQ(device.callCount("SKF_VerifyPIN"), verifies + 1);
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_Login(session, CKU_USER, nullptr, 4));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, Login(99, CKU_USER, userPin));
    EXPECT_EQ(State(session), CKS_RW_PUBLIC_SESSION);
}

TEST_F(TokenLoginTest, WrongPinsLockTheDeviceAndALockedPinSaysSo) {
    CK_SESSION_HANDLE session = Open(0);
    // With three retries, two wrong PINs leave one. The third already reports the lock instead of
    // a wrong PIN, and from then on the right PIN is refused too.
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    COMMAND_RESULT listed = Softskf({"list", "DEV1"});
    EXPECT_NE(listed.out.find("user PIN  1 of 3 retries left"), std::string::npos) << listed.out;
    EXPECT_CKR(CKR_PIN_LOCKED, Login(session, CKU_USER, "0000"));   // the last retry
    EXPECT_CKR(CKR_PIN_LOCKED, Login(session, CKU_USER, userPin));  // locked now
    EXPECT_EQ(State(session), CKS_RO_PUBLIC_SESSION);
}

TEST_F(TokenLoginTest, SetPinChangesThePinTheStateNames) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    // These three calls fix the order of the length checks: a new PIN that is too long gives the
    // range error, an old one that is too long counts as incorrect, and when both are too long the
    // old one decides.
    EXPECT_CKR(CKR_PIN_LEN_RANGE, SetPin(session, userPin, std::string(17, '2')));
    EXPECT_CKR(CKR_PIN_INCORRECT, SetPin(session, std::string(17, '1'), "5678"));
    EXPECT_CKR(CKR_PIN_INCORRECT, SetPin(session, std::string(17, '1'), std::string(17, '2')));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_SetPIN(session, nullptr, 4, nullptr, 0));
    // A public session changes the user PIN.
    EXPECT_CKR(CKR_OK, SetPin(session, userPin, "5678"));
    EXPECT_EQ(State(session), CKS_RW_PUBLIC_SESSION);
    // The change took effect at once: the former user PIN fails and the new one logs in.
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_USER, userPin));
    EXPECT_CKR(CKR_OK, Login(session, CKU_USER, "5678"));
    // A security-officer session changes the administrator PIN.
    EXPECT_CKR(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, Login(session, CKU_SO, soPin));
    EXPECT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_CKR(CKR_OK, Login(session, CKU_SO, soPin));
    // The same call now changes the officer's PIN, because the login state of the session selects
    // which one is meant.
    EXPECT_CKR(CKR_OK, SetPin(session, soPin, "99999999"));
    EXPECT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_SO, soPin));
    EXPECT_CKR(CKR_OK, Login(session, CKU_SO, "99999999"));
    EXPECT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_CKR(CKR_OK, Login(session, CKU_USER, "5678"));  // the user PIN stayed
}

TEST_F(TokenLoginTest, PinsNeverReachTheTrace) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    const std::string secret = "S3cr3tPinValue";
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(session, CKU_USER, secret));
    EXPECT_CKR(CKR_OK, Login(session, CKU_USER, userPin));
    // The old PIN is wrong here, so this covers the trace of a failed change, with both PINs
    // passed in.
    EXPECT_CKR(CKR_PIN_INCORRECT, SetPin(session, secret, "NewSecretPin"));
    std::string trace = Trace();
    EXPECT_EQ(trace.find(secret), std::string::npos);
    EXPECT_EQ(trace.find("NewSecretPin"), std::string::npos);
    // Finding these entries proves that the calls were traced at all; without them the two
    // searches above would pass on an empty trace.
    EXPECT_NE(trace.find("C_Login() begin.\nhSession: 1  userType 1\n"), std::string::npos);
    EXPECT_NE(trace.find("C_Login() end.[PIN INCORRECT]\n"), std::string::npos);
}

TEST_F(TokenLoginTest, OneConnectionPerSlotNoHandleLeaks) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    // After each login the application handle is closed again, while the device connection stays
    // open for the next round, so 50 rounds connect once.
    for (int i = 0; i < 50; i++) {
        ASSERT_CKR(CKR_OK, Login(session, CKU_USER, userPin));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_DEVICE), 1u);
        ASSERT_CKR(CKR_OK, p11->C_Logout(session));  // a new login is one again
    }
    EXPECT_EQ(device.callCount("SKF_ConnectDev"), 1u);
    // Unbinding the slot closes its connection and ends its sessions.
    ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
    Refresh();
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, Login(session, CKU_USER, userPin));  // the device has gone
    ASSERT_EQ(Softskf({"plug", "DEV1"}).status, 0);
    Refresh();
    session = Open(CKF_RW_SESSION);
    EXPECT_CKR(CKR_OK, Login(session, CKU_USER, userPin));
    // Finalising with the user still logged in and the session open must also release the
    // connection.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
}

TEST_F(TokenLoginTest, EveryDeviceCallOfLoginAndSetPinMayFail) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    // Each row names the device call to fail and the results expected from a login and from a PIN
    // change. The SKF_ConnectDev row comes first because a slot keeps its connection: once one is
    // open, the call would not be made and the fault would not strike.
    const struct {
        const char *function;
        ULONG nth;
        CK_RV login, setPin;
    } faults[] = {
        {"SKF_ConnectDev", 1, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"SKF_DevAuth", 1, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"SKF_EnumApplication", 1, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"SKF_EnumApplication", 2, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"SKF_OpenApplication", 1, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"SKF_VerifyPIN", 1, CKR_PIN_INCORRECT, CKR_OK},
        {"SKF_ChangePIN", 1, CKR_OK, CKR_PIN_INCORRECT},
    };
    for (const auto &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " call " + std::to_string(fault.nth));
        device.failCall(fault.function, fault.nth, SAR_FAIL);
        EXPECT_CKR(fault.login, Login(session, CKU_USER, userPin));
        EXPECT_EQ(State(session), fault.login == CKR_OK ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION);
        // The logout also returns the session to the public state, so the PIN change below
        // concerns the user PIN and the next row starts from the same point.
        EXPECT_CKR(fault.login == CKR_OK ? CKR_OK : CKR_USER_NOT_LOGGED_IN, p11->C_Logout(session));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        // At most one, since a failure may come before the connection exists or after it is made.
        EXPECT_LE(device.openHandles(SOFTSKF_HANDLE_DEVICE), 1u);
        device.failCall(fault.function, fault.nth, SAR_FAIL);
        // Old and new PIN are the same, so the rows after a successful change can still log in
        // with it.
        EXPECT_CKR(fault.setPin, SetPin(session, userPin, userPin));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        EXPECT_LE(device.openHandles(SOFTSKF_HANDLE_DEVICE), 1u);
        // A fault whose call was never made, such as SKF_VerifyPIN during the PIN change, must not
        // carry over into the next row.
        device.failCall(fault.function, 0, SAR_OK);
    }
}

TEST_F(TokenLoginTest, DeviceAuthenticationValueComesFromTheSettings) {
    // The setting takes effect through a new C_Initialize, so the module is finalised first; the
    // slots must then be refreshed and the session opened anew.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    WriteConfig("device_auth = 0102030405060708\n");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    CK_SESSION_HANDLE session = Open(0);
    EXPECT_CKR(CKR_GENERAL_ERROR, Login(session, CKU_USER, userPin));  // the device refuses the value
    // A connection that fails to authenticate is not kept.
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    WriteConfig("device_auth = none\n");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    session = Open(0);
    // The refused attempt above may already have been counted, so the check compares with the
    // count at this point: with "none", the login makes no authentication call.
    ULONG authentications = device.callCount("SKF_DevAuth");
    EXPECT_CKR(CKR_OK, Login(session, CKU_USER, userPin));
    EXPECT_EQ(device.callCount("SKF_DevAuth"), authentications);
}

}  // namespace
