// Random numbers from the device (C_GenerateRandom, C_SeedRandom) and the
// user PIN set by the security officer (C_InitPIN), through the exported
// functions on the software token.
#include <cstring>

#include "session_fixture.h"

namespace {

using test_helpers::Hex;

CK_RV Login(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_USER_TYPE type, std::string pin) {
    return p11->C_Login(session, type, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

CK_RV InitPin(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, std::string pin) {
    return p11->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

class RandomTest : public RoPublicSessionTest {
protected:
    // `length` random bytes, or empty with *rv set.
    std::string Random(CK_ULONG length, CK_RV *rv) {
        std::string bytes(length, '\0');
        *rv = p11->C_GenerateRandom(session, reinterpret_cast<CK_BYTE_PTR>(bytes.data()), length);
        return *rv == CKR_OK ? bytes : "";
    }
};

// Each request is drawn from SKF_GenRandom, in pieces of at most 1024 bytes,
// over the slot's one connection; two answers differ.
TEST_F(RandomTest, TheRequestedBytesComeFromTheDevice) {
    const struct {
        CK_ULONG length;
        ULONG calls;
    } cases[] = {{1, 1}, {32, 1}, {1024, 1}, {1025, 2}, {3000, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        ULONG calls = device.callCount("SKF_GenRandom");
        std::string buffer(c.length + 8, '\x5a');
        ASSERT_CKR(CKR_OK,
                   p11->C_GenerateRandom(session, reinterpret_cast<CK_BYTE_PTR>(buffer.data()), c.length));
        EXPECT_EQ(device.callCount("SKF_GenRandom"), calls + c.calls);
        EXPECT_EQ(buffer.substr(c.length), std::string(8, '\x5a'));  // nothing past the request
        if (c.length >= 16) {
            CK_RV rv;
            std::string again = Random(c.length, &rv);
            ASSERT_CKR(CKR_OK, rv);
            EXPECT_NE(Hex(again), Hex(buffer.substr(0, c.length)));
            EXPECT_NE(buffer.substr(0, c.length), std::string(c.length, '\x5a'));
        }
    }
    ULONG connects = device.callCount("SKF_ConnectDev");
    CK_RV rv;
    Random(32, &rv);
    EXPECT_EQ(device.callCount("SKF_ConnectDev"), connects);  // the slot's connection is kept
    // Nothing asked, nothing drawn.
    ULONG calls = device.callCount("SKF_GenRandom");
    EXPECT_CKR(CKR_OK, p11->C_GenerateRandom(session, nullptr, 0));
    EXPECT_EQ(device.callCount("SKF_GenRandom"), calls);
}

TEST_F(RandomTest, DeviceFailuresAreReportedAndTheNextCallDraws) {
    const struct {
        const char *function;
        ULONG nth;
        CK_ULONG length;
    } cases[] = {{"SKF_GenRandom", 1, 32}, {"SKF_GenRandom", 2, 3000}, {"SKF_ConnectDev", 1, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.nth));
        CK_RV rv;
        Random(1, &rv);  // the slot's connection is open
        ASSERT_CKR(CKR_OK, rv);
        if (std::string(c.function) == "SKF_ConnectDev") {
            // Make the next call connect anew: a failure closes the connection.
            device.failCall("SKF_GenRandom", 1, SAR_FAIL);
            Random(1, &rv);
            EXPECT_CKR(CKR_DEVICE_ERROR, rv);
        }
        device.failCall(c.function, c.nth, c.function[4] == 'G' ? SAR_GENRANDERR : SAR_FAIL);
        std::string buffer(c.length, '\x5a');
        EXPECT_CKR(CKR_DEVICE_ERROR,
                   p11->C_GenerateRandom(session, reinterpret_cast<CK_BYTE_PTR>(buffer.data()), c.length));
        EXPECT_EQ(buffer, std::string(c.length, '\0'));  // no part of an answer
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
        EXPECT_EQ(Random(c.length, &rv).size(), c.length);
        EXPECT_CKR(CKR_OK, rv);
    }
}

TEST_F(RandomTest, ArgumentsSeedsAndTheTrace) {
    CK_BYTE buffer[16] = {};
    ClearTrace();
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GenerateRandom(session, nullptr, 16));
    EXPECT_EQ(Trace(),
              "* TIME\nC_GenerateRandom() begin.\nhSession: 1  ulRandomLen: 16\n\n"
              "* TIME\nC_GenerateRandom() end.[ARGUMENTS BAD]\n\n");
    ClearTrace();
    EXPECT_CKR(CKR_OK, p11->C_GenerateRandom(session, buffer, sizeof buffer));
    EXPECT_EQ(Trace(),
              "* TIME\nC_GenerateRandom() begin.\nhSession: 1  ulRandomLen: 16\n\n"
              "* TIME\nC_GenerateRandom() end.[OK]\n\n");
    EXPECT_CKR(CKR_RANDOM_SEED_NOT_SUPPORTED, p11->C_SeedRandom(session, buffer, sizeof buffer));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_SeedRandom(session, nullptr, 4));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_SeedRandom(99, buffer, sizeof buffer));
    // A session whose token has gone draws nothing.
    ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
    Refresh();
    ULONG calls = device.callCount("SKF_GenRandom");
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GenerateRandom(session, buffer, sizeof buffer));
    EXPECT_EQ(device.callCount("SKF_GenRandom"), calls);
}

const std::string newPin = "24681357";

class InitPinTest : public RwSoSessionTest {
protected:
    // Locks the user PIN with wrong tries, as many as the device allows.
    void LockUserPin() {
        ASSERT_CKR(CKR_OK, p11->C_Logout(session));
        for (int tries = 0;; tries++) {
            const std::string listed = Softskf({"list", "DEV1"}).out;
            if (listed.find("user PIN  0 of") != std::string::npos) break;
            ASSERT_LT(tries, 20) << listed;
            // The try that uses up the last retry locks the PIN.
            const bool last = listed.find("user PIN  1 of") != std::string::npos;
            ASSERT_CKR(last ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT, Login(p11, session, CKU_USER, "0000"));
        }
        ASSERT_CKR(CKR_PIN_LOCKED, Login(p11, session, CKU_USER, kUserPin));  // locked
        ASSERT_CKR(CKR_OK, Login(p11, session, CKU_SO, kSoPin));
    }
};

TEST_F(InitPinTest, UnblocksAUserPinLockedByWrongTries) {
    ASSERT_NO_FATAL_FAILURE(LockUserPin());
    ULONG unblocks = device.callCount("SKF_UnblockPIN");
    ClearTrace();
    ASSERT_CKR(CKR_OK, InitPin(p11, session, newPin));
    EXPECT_EQ(Trace(), "* TIME\nC_InitPIN() begin.\nhSession: 1\n\n* TIME\nC_InitPIN() end.[OK]\n\n");
    EXPECT_EQ(device.callCount("SKF_UnblockPIN"), unblocks + 1);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(p11, session, CKU_USER, kUserPin));
    EXPECT_CKR(CKR_OK, Login(p11, session, CKU_USER, newPin));
    // No PIN reaches the trace.
    std::string trace = Trace();
    for (const std::string &pin : {newPin, std::string(kSoPin), std::string(kUserPin)}) {
        EXPECT_EQ(trace.find(pin), std::string::npos) << pin;
        EXPECT_EQ(trace.find(Hex(pin)), std::string::npos) << pin;
    }
}

// Who may not set the user PIN, and PINs out of range: the device is never
// asked.
TEST_F(InitPinTest, Refusals) {
    const struct {
        const char *what;
        CK_STATE state;
        std::string pin;
        CK_RV expected;
    } cases[] = {
        {"read-only, nobody logged in", CKS_RO_PUBLIC_SESSION, newPin, CKR_SESSION_READ_ONLY},
        {"read-only, the user", CKS_RO_USER_FUNCTIONS, newPin, CKR_SESSION_READ_ONLY},
        {"read-write, nobody logged in", CKS_RW_PUBLIC_SESSION, newPin, CKR_USER_NOT_LOGGED_IN},
        {"read-write, the user", CKS_RW_USER_FUNCTIONS, newPin, CKR_USER_NOT_LOGGED_IN},
        {"the security officer, an empty PIN", CKS_RW_SO_FUNCTIONS, "", CKR_PIN_LEN_RANGE},
        {"the security officer, 17 bytes", CKS_RW_SO_FUNCTIONS, std::string(17, '7'), CKR_PIN_LEN_RANGE},
    };
    ULONG unblocks = device.callCount("SKF_UnblockPIN");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_CKR(CKR_OK, p11->C_CloseAllSessions(1));
        CK_SESSION_HANDLE in;
        ASSERT_NO_FATAL_FAILURE(OpenSessionIn(c.state, &in));
        EXPECT_CKR(c.expected, InitPin(p11, in, c.pin));
    }
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_InitPIN(1, nullptr, 4));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, InitPin(p11, 99, newPin));
    EXPECT_EQ(device.callCount("SKF_UnblockPIN"), unblocks);
    // The user PIN is as it was.
    ASSERT_CKR(CKR_OK, p11->C_CloseAllSessions(1));
    CK_SESSION_HANDLE in;
    ASSERT_NO_FATAL_FAILURE(OpenSessionIn(CKS_RW_USER_FUNCTIONS, &in));
}

// The SO PIN kept for C_InitPIN lives only as long as the SO's login: after
// a logout, and after the slot's last session closed, C_InitPIN no longer
// reaches the device, also once a session is in the SO's state again
// without a login.
TEST_F(InitPinTest, TheSoPinGoesWithTheLogin) {
    ULONG unblocks = device.callCount("SKF_UnblockPIN");
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, InitPin(p11, session, newPin));
    EXPECT_EQ(device.callCount("SKF_UnblockPIN"), unblocks);
    // A new login keeps it again; C_SetPIN by the SO keeps the new SO PIN.
    ASSERT_CKR(CKR_OK, Login(p11, session, CKU_SO, kSoPin));
    std::string soPin = kSoPin, changed = "13572468";
    ASSERT_CKR(CKR_OK, p11->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(soPin.data()), soPin.size(),
                                     reinterpret_cast<CK_UTF8CHAR_PTR>(changed.data()), changed.size()));
    EXPECT_CKR(CKR_OK, InitPin(p11, session, newPin));
    EXPECT_EQ(device.callCount("SKF_UnblockPIN"), unblocks + 1);
    // A user login cannot take the SO's place; after the SO's logout it
    // can, and the copy has gone.
    EXPECT_CKR(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, Login(p11, session, CKU_USER, newPin));
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    ASSERT_CKR(CKR_OK, Login(p11, session, CKU_USER, newPin));
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, InitPin(p11, session, kUserPin));
    EXPECT_EQ(device.callCount("SKF_UnblockPIN"), unblocks + 1);
}

// A device that cannot be reached or refuses answers CKR_GENERAL_ERROR and
// leaves nothing open. A refused SO PIN is forgotten (it is never tried
// again, which would spend the SO's retries); any other failure keeps it.
TEST_F(InitPinTest, DeviceFailures) {
    const struct {
        const char *function;
        ULONG code;
        CK_RV next;
    } cases[] = {
        {"SKF_EnumApplication", SAR_FAIL, CKR_OK},
        {"SKF_OpenApplication", SAR_FAIL, CKR_OK},
        {"SKF_UnblockPIN", SAR_FAIL, CKR_OK},
        {"SKF_UnblockPIN", SAR_PIN_INCORRECT, CKR_USER_NOT_LOGGED_IN},
        {"SKF_UnblockPIN", SAR_PIN_LOCKED, CKR_USER_NOT_LOGGED_IN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.code));
        ASSERT_CKR(CKR_OK, p11->C_Logout(session));
        ASSERT_CKR(CKR_OK, Login(p11, session, CKU_SO, kSoPin));
        device.failCall(c.function, 1, c.code);
        EXPECT_CKR(CKR_GENERAL_ERROR, InitPin(p11, session, newPin));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        ULONG unblocks = device.callCount("SKF_UnblockPIN");
        EXPECT_CKR(c.next, InitPin(p11, session, newPin));
        EXPECT_EQ(device.callCount("SKF_UnblockPIN"), unblocks + (c.next == CKR_OK ? 1 : 0));
    }
}

}  // namespace
