// Who may log in, log out and change a PIN, and what a locked PIN answers:
// each case brings slot 1 into a state, makes one call and names the code
// it answers. A call the login rules refuse never reaches the device: the
// token's retry counts stay as they were, and a right login afterwards
// succeeds. The token information's PIN status flags follow the device's
// retry counts.
#include <cstdlib>

#include "module_fixture.h"

namespace {

// Both PINs' retry maximum on the test's token.
constexpr CK_ULONG kMaxRetries = 3;
const char *const kWrongPin = "0000";

CK_RV Login(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_USER_TYPE type, std::string pin) {
    return p11->C_Login(session, type, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

CK_RV SetPin(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, std::string oldPin, std::string newPin) {
    return p11->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                         reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size());
}

class LoginStatesTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        COMMAND_RESULT made =
            Softskf({"init", "DEV1", "--label", "Login token", "--serial", "0123456789ABCDEF", "--user-pin",
                     kUserPin, "--so-pin", kSoPin, "--retries", std::to_string(kMaxRetries)});
        ASSERT_EQ(made.status, 0) << made.err;
        CK_ULONG count = 0;
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    }

    // The retries the token has left for the user PIN (so: the SO PIN), as
    // the softskf command lists them; kMaxRetries + 1 when the list does not
    // say.
    CK_ULONG RetriesLeft(bool so) {
        const std::string listed = Softskf({"list", "DEV1"}).out;
        const std::string heading = so ? "SO PIN" : "user PIN";
        const size_t at = listed.find(heading);
        if (at == std::string::npos) return kMaxRetries + 1;
        const char *count = listed.c_str() + at + heading.size();
        char *end = nullptr;
        const unsigned long left = strtoul(count, &end, 10);
        return end == count ? kMaxRetries + 1 : left;
    }

    // Wrong tries of one PIN in a read-write session of its own, closed
    // again: each answers CKR_PIN_INCORRECT, the one that uses up the last
    // retry CKR_PIN_LOCKED.
    void WrongTries(bool so, CK_ULONG tries) {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK,
                   p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
        for (CK_ULONG i = 1; i <= tries; i++) {
            ASSERT_CKR(i == kMaxRetries ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT,
                       Login(p11, session, so ? CKU_SO : CKU_USER, kWrongPin));
        }
        ASSERT_CKR(CKR_OK, p11->C_CloseSession(session));
    }
};

// --- The login rules ------------------------------------------------------

enum CALL {
    CALL_LOGIN_USER_WRONG_PIN,
    CALL_LOGIN_SO_WRONG_PIN,
    CALL_LOGIN_USER_RIGHT_PIN,
    CALL_LOGIN_SO_RIGHT_PIN,
    CALL_LOGOUT,
    CALL_SET_PIN_WRONG_OLD_PIN,
    CALL_SET_USER_PIN_RIGHT_OLD_PIN,
    CALL_CLOSE_ALL_SESSIONS_ZERO_SLOT,
    CALL_CLOSE_ALL_SESSIONS_INVALID_SLOT,
};

// What a case does before its call.
enum LOCK {
    LOCK_NONE,
    LOCK_USER_PIN,  // the user PIN's retries all used up
    LOCK_SO_PIN,
    USER_PIN_LAST_RETRY,  // one retry of the user PIN left
};

struct LOGIN_RULE_CASE {
    const char *name;
    LOCK lock;
    CK_STATE start;       // the state of the session the call is made in
    bool readOnlyBeside;  // a read-only public session open beside it
    CALL call;
    CK_RV expected;
    // The call offers a PIN the rules refuse: no retry is used up, and a
    // right login of the same user type succeeds afterwards.
    bool refusedBeforeDevice;
    CK_STATE after;  // the session's state after the call
};

void PrintTo(const LOGIN_RULE_CASE &c, std::ostream *out) {
    *out << c.name;
}

const LOGIN_RULE_CASE kLoginRuleCases[] = {
    {"UserLoginWhileTheUserIsLoggedIn", LOCK_NONE, CKS_RW_USER_FUNCTIONS, false, CALL_LOGIN_USER_WRONG_PIN,
     CKR_USER_ALREADY_LOGGED_IN, true, CKS_RW_USER_FUNCTIONS},
    {"UserLoginInAReadOnlyUserSession", LOCK_NONE, CKS_RO_USER_FUNCTIONS, false, CALL_LOGIN_USER_WRONG_PIN,
     CKR_USER_ALREADY_LOGGED_IN, true, CKS_RO_USER_FUNCTIONS},
    {"SoLoginWhileTheSoIsLoggedIn", LOCK_NONE, CKS_RW_SO_FUNCTIONS, false, CALL_LOGIN_SO_WRONG_PIN,
     CKR_USER_ALREADY_LOGGED_IN, true, CKS_RW_SO_FUNCTIONS},
    {"SoLoginWhileTheUserIsLoggedIn", LOCK_NONE, CKS_RW_USER_FUNCTIONS, false, CALL_LOGIN_SO_WRONG_PIN,
     CKR_USER_ANOTHER_ALREADY_LOGGED_IN, true, CKS_RW_USER_FUNCTIONS},
    {"SoLoginWithTheRightPinWhileTheUserIsLoggedIn", LOCK_NONE, CKS_RW_USER_FUNCTIONS, false,
     CALL_LOGIN_SO_RIGHT_PIN, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, true, CKS_RW_USER_FUNCTIONS},
    {"SoLoginWhileTheUserIsLoggedInInAReadOnlySession", LOCK_NONE, CKS_RO_USER_FUNCTIONS, false,
     CALL_LOGIN_SO_WRONG_PIN, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, true, CKS_RO_USER_FUNCTIONS},
    {"UserLoginWhileTheSoIsLoggedIn", LOCK_NONE, CKS_RW_SO_FUNCTIONS, false, CALL_LOGIN_USER_WRONG_PIN,
     CKR_USER_ANOTHER_ALREADY_LOGGED_IN, true, CKS_RW_SO_FUNCTIONS},
    {"SoLoginWithAReadOnlySessionOpen", LOCK_NONE, CKS_RW_PUBLIC_SESSION, true, CALL_LOGIN_SO_WRONG_PIN,
     CKR_SESSION_READ_ONLY_EXISTS, true, CKS_RW_PUBLIC_SESSION},
    {"SoLoginInAReadOnlySession", LOCK_NONE, CKS_RO_PUBLIC_SESSION, false, CALL_LOGIN_SO_RIGHT_PIN,
     CKR_SESSION_READ_ONLY_EXISTS, true, CKS_RO_PUBLIC_SESSION},
    {"UserLoginWithNobodyLoggedIn", LOCK_NONE, CKS_RO_PUBLIC_SESSION, false, CALL_LOGIN_USER_RIGHT_PIN,
     CKR_OK, false, CKS_RO_USER_FUNCTIONS},
    {"SoLoginWithNobodyLoggedIn", LOCK_NONE, CKS_RW_PUBLIC_SESSION, false, CALL_LOGIN_SO_RIGHT_PIN, CKR_OK,
     false, CKS_RW_SO_FUNCTIONS},
    {"LogoutWithNobodyLoggedIn", LOCK_NONE, CKS_RO_PUBLIC_SESSION, false, CALL_LOGOUT, CKR_USER_NOT_LOGGED_IN,
     false, CKS_RO_PUBLIC_SESSION},
    {"LogoutWithNobodyLoggedInReadWrite", LOCK_NONE, CKS_RW_PUBLIC_SESSION, false, CALL_LOGOUT,
     CKR_USER_NOT_LOGGED_IN, false, CKS_RW_PUBLIC_SESSION},
    {"LogoutOfTheUser", LOCK_NONE, CKS_RO_USER_FUNCTIONS, false, CALL_LOGOUT, CKR_OK, false,
     CKS_RO_PUBLIC_SESSION},
    {"LogoutOfTheSo", LOCK_NONE, CKS_RW_SO_FUNCTIONS, false, CALL_LOGOUT, CKR_OK, false,
     CKS_RW_PUBLIC_SESSION},
    {"SetPinInAReadOnlyPublicSession", LOCK_NONE, CKS_RO_PUBLIC_SESSION, false, CALL_SET_PIN_WRONG_OLD_PIN,
     CKR_SESSION_READ_ONLY, true, CKS_RO_PUBLIC_SESSION},
    {"SetPinInAReadOnlyUserSession", LOCK_NONE, CKS_RO_USER_FUNCTIONS, false, CALL_SET_PIN_WRONG_OLD_PIN,
     CKR_SESSION_READ_ONLY, true, CKS_RO_USER_FUNCTIONS},
    {"CloseAllSessionsOfSlotZero", LOCK_NONE, CKS_RO_USER_FUNCTIONS, false, CALL_CLOSE_ALL_SESSIONS_ZERO_SLOT,
     CKR_SLOT_ID_INVALID, false, CKS_RO_USER_FUNCTIONS},
    {"CloseAllSessionsOfASlotThatDoesNotExist", LOCK_NONE, CKS_RW_PUBLIC_SESSION, false,
     CALL_CLOSE_ALL_SESSIONS_INVALID_SLOT, CKR_SLOT_ID_INVALID, false, CKS_RW_PUBLIC_SESSION},
    // Locked PINs: the device's answer, the right PIN's included.
    {"UserLoginWithTheLastRetryWrong", USER_PIN_LAST_RETRY, CKS_RO_PUBLIC_SESSION, false,
     CALL_LOGIN_USER_WRONG_PIN, CKR_PIN_LOCKED, false, CKS_RO_PUBLIC_SESSION},
    {"UserLoginWithTheRightPinOfALockedUserPin", LOCK_USER_PIN, CKS_RO_PUBLIC_SESSION, false,
     CALL_LOGIN_USER_RIGHT_PIN, CKR_PIN_LOCKED, false, CKS_RO_PUBLIC_SESSION},
    {"UserLoginWithAWrongPinOfALockedUserPin", LOCK_USER_PIN, CKS_RW_PUBLIC_SESSION, false,
     CALL_LOGIN_USER_WRONG_PIN, CKR_PIN_LOCKED, false, CKS_RW_PUBLIC_SESSION},
    {"SoLoginWithTheRightPinOfALockedSoPin", LOCK_SO_PIN, CKS_RW_PUBLIC_SESSION, false,
     CALL_LOGIN_SO_RIGHT_PIN, CKR_PIN_LOCKED, false, CKS_RW_PUBLIC_SESSION},
    {"SetPinWithTheRightOldPinOfALockedUserPin", LOCK_USER_PIN, CKS_RW_PUBLIC_SESSION, false,
     CALL_SET_USER_PIN_RIGHT_OLD_PIN, CKR_PIN_LOCKED, false, CKS_RW_PUBLIC_SESSION},
    {"SetPinWithTheLastRetryWrong", USER_PIN_LAST_RETRY, CKS_RW_PUBLIC_SESSION, false,
     CALL_SET_PIN_WRONG_OLD_PIN, CKR_PIN_LOCKED, false, CKS_RW_PUBLIC_SESSION},
    {"UserLoginWithALockedSoPin", LOCK_SO_PIN, CKS_RO_PUBLIC_SESSION, false, CALL_LOGIN_USER_RIGHT_PIN,
     CKR_OK, false, CKS_RO_USER_FUNCTIONS},
};

bool CallsAsOfficer(CALL call) {
    return call == CALL_LOGIN_SO_WRONG_PIN || call == CALL_LOGIN_SO_RIGHT_PIN;
}

class LoginRulesTest : public LoginStatesTest, public ::testing::WithParamInterface<LOGIN_RULE_CASE> {
protected:
    CK_RV Call(CALL call, CK_SESSION_HANDLE session) {
        switch (call) {
            case CALL_LOGIN_USER_WRONG_PIN:
                return Login(p11, session, CKU_USER, kWrongPin);
            case CALL_LOGIN_SO_WRONG_PIN:
                return Login(p11, session, CKU_SO, kWrongPin);
            case CALL_LOGIN_USER_RIGHT_PIN:
                return Login(p11, session, CKU_USER, kUserPin);
            case CALL_LOGIN_SO_RIGHT_PIN:
                return Login(p11, session, CKU_SO, kSoPin);
            case CALL_LOGOUT:
                return p11->C_Logout(session);
            case CALL_SET_PIN_WRONG_OLD_PIN:
                return SetPin(p11, session, kWrongPin, "24681357");
            case CALL_SET_USER_PIN_RIGHT_OLD_PIN:
                return SetPin(p11, session, kUserPin, "24681357");
            case CALL_CLOSE_ALL_SESSIONS_ZERO_SLOT:
                return p11->C_CloseAllSessions(test_helpers::kZeroSlotId);
            case CALL_CLOSE_ALL_SESSIONS_INVALID_SLOT:
                return p11->C_CloseAllSessions(kInvalidSlotId);
        }
        return CKR_GENERAL_ERROR;
    }

    void Lock(LOCK lock) {
        switch (lock) {
            case LOCK_NONE:
                return;
            case LOCK_USER_PIN:
                ASSERT_NO_FATAL_FAILURE(WrongTries(false, kMaxRetries));
                break;
            case LOCK_SO_PIN:
                ASSERT_NO_FATAL_FAILURE(WrongTries(true, kMaxRetries));
                break;
            case USER_PIN_LAST_RETRY:
                ASSERT_NO_FATAL_FAILURE(WrongTries(false, kMaxRetries - 1));
                break;
        }
    }
};

TEST_P(LoginRulesTest, AnswersItsCode) {
    const LOGIN_RULE_CASE &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Lock(c.lock));
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE, beside = CK_INVALID_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OpenSessionIn(c.start, &session));
    if (c.readOnlyBeside) {
        ASSERT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &beside));
    }
    const CK_ULONG userLeft = RetriesLeft(false), soLeft = RetriesLeft(true);
    const ULONG verifies = device.callCount("SKF_VerifyPIN"), changes = device.callCount("SKF_ChangePIN");

    EXPECT_CKR(c.expected, Call(c.call, session));

    CK_SESSION_INFO info = {};
    ASSERT_CKR(CKR_OK, p11->C_GetSessionInfo(session, &info));
    EXPECT_EQ(info.state, c.after);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
    if (!c.refusedBeforeDevice) return;
    EXPECT_EQ(device.callCount("SKF_VerifyPIN"), verifies);
    EXPECT_EQ(device.callCount("SKF_ChangePIN"), changes);
    EXPECT_EQ(RetriesLeft(false), userLeft);
    EXPECT_EQ(RetriesLeft(true), soLeft);
    EXPECT_EQ(userLeft, kMaxRetries);
    EXPECT_EQ(soLeft, kMaxRetries);
    // The PIN is as good as before: a right login of the same user type,
    // in a session of its own, succeeds.
    ASSERT_CKR(CKR_OK, p11->C_CloseAllSessions(1));
    const bool officer = CallsAsOfficer(c.call);
    CK_SESSION_HANDLE again = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &again));
    EXPECT_CKR(CKR_OK, Login(p11, again, officer ? CKU_SO : CKU_USER, officer ? kSoPin : kUserPin));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginRulesTest, ::testing::ValuesIn(kLoginRuleCases),
                         [](const ::testing::TestParamInfo<LOGIN_RULE_CASE> &info) {
                             return info.param.name;
                         });

// --- The library's end -----------------------------------------------------

// C_Finalize of a library not initialised, before C_Initialize and after
// C_Finalize, answers CKR_CRYPTOKI_NOT_INITIALIZED with the usual lines.
TEST_F(LoginStatesTest, FinalizeWithoutInitialize) {
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ClearTrace();
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
    EXPECT_EQ(Trace(),
              "* TIME\nC_Finalize() begin.\n\n* TIME\nC_Finalize() end.[CRYPTOKI NOT INITIALIZED]\n\n");
    int reserved = 0;
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_Finalize(&reserved));  // the argument check first
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
}

// --- The PIN status flags ---------------------------------------------------

struct PIN_STATUS_CASE {
    const char *name;
    bool so;
    CK_ULONG wrongTries;
    CK_FLAGS flags;  // of the PIN tried; the other PIN has none
};

void PrintTo(const PIN_STATUS_CASE &c, std::ostream *out) {
    *out << c.name;
}

const PIN_STATUS_CASE kPinStatusCases[] = {
    {"UserNoWrongTry", false, 0, 0},
    {"UserOneWrongTry", false, 1, CKF_USER_PIN_COUNT_LOW},
    {"UserOneRetryLeft", false, kMaxRetries - 1, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
    {"UserLocked", false, kMaxRetries, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED},
    {"SoNoWrongTry", true, 0, 0},
    {"SoOneWrongTry", true, 1, CKF_SO_PIN_COUNT_LOW},
    {"SoOneRetryLeft", true, kMaxRetries - 1, CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY},
    {"SoLocked", true, kMaxRetries, CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_LOCKED},
};

// The flags C_GetTokenInfo has whatever the PINs' counts.
const CK_FLAGS kTokenFlags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;

class PinStatusTest : public LoginStatesTest, public ::testing::WithParamInterface<PIN_STATUS_CASE> {
protected:
    CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO info = {};
        EXPECT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &info));
        return info.flags;
    }
};

TEST_P(PinStatusTest, FlagsFollowTheRetryCounts) {
    const PIN_STATUS_CASE &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(WrongTries(c.so, c.wrongTries));
    EXPECT_EQ(RetriesLeft(c.so), kMaxRetries - c.wrongTries);
    const ULONG handles = device.openHandles(SOFTSKF_HANDLE_ALL);  // the slot's connection, if kept
    EXPECT_EQ(TokenFlags(), kTokenFlags | c.flags);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), handles);
    // A right PIN before the lock gives the full count back, and the flags go.
    if (c.wrongTries == kMaxRetries) return;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK,
               p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    ASSERT_CKR(CKR_OK, Login(p11, session, c.so ? CKU_SO : CKU_USER, c.so ? kSoPin : kUserPin));
    EXPECT_EQ(TokenFlags(), kTokenFlags);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinStatusTest, ::testing::ValuesIn(kPinStatusCases),
                         [](const ::testing::TestParamInfo<PIN_STATUS_CASE> &info) {
                             return info.param.name;
                         });

// A device that cannot tell a PIN's counts, or whose application cannot be
// opened, gives the flags without the PIN status, and the token information
// still answers CKR_OK with nothing left open.
TEST_F(LoginStatesTest, PinStatusTheDeviceCannotTell) {
    ASSERT_NO_FATAL_FAILURE(WrongTries(false, 1));
    ASSERT_NO_FATAL_FAILURE(WrongTries(true, kMaxRetries - 1));
    const struct {
        const char *function;
        ULONG nth;
        CK_FLAGS flags;
    } faults[] = {
        {"SKF_GetPINInfo", 1, kTokenFlags | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY},
        {"SKF_GetPINInfo", 2, kTokenFlags | CKF_USER_PIN_COUNT_LOW},
        {"SKF_EnumApplication", 1, kTokenFlags},
        {"SKF_OpenApplication", 1, kTokenFlags},
        {"SKF_GetPINInfo", 0,
         kTokenFlags | CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY},
    };
    const ULONG handles = device.openHandles(SOFTSKF_HANDLE_ALL);  // the slot's connection, if kept
    for (const auto &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " call " + std::to_string(fault.nth));
        device.failCall(fault.function, fault.nth, SAR_FAIL);
        CK_TOKEN_INFO info = {};
        EXPECT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &info));
        EXPECT_EQ(info.flags, fault.flags);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), handles);
        device.failCall(fault.function, 0, SAR_OK);
    }
}

}  // namespace
