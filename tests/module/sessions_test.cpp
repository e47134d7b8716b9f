// The session table: handles, states from the slot's login kind, and the
// answers of the session functions the module does not offer.
#include "module_fixture.h"

namespace {

// A test body starts with the module initialised, DEV1 present and no session opened by SetUp, so
// tests can name handles such as 1 and 2 outright.
class SessionsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        MakeDevice("DEV1");
        // DEV1 is made after C_Initialize, so the module is asked for its slots once to notice the
        // device. A device that is there before C_Initialize needs no such call.
        CK_ULONG count = 0;
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    }
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded and the test goes on. The handle starts as 0, which the handle tests never expect
    // from a successful open.
    CK_SESSION_HANDLE Open(CK_FLAGS flags = CKF_SERIAL_SESSION, CK_SLOT_ID slot = 1) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_CKR(CKR_OK, p11->C_OpenSession(slot, flags, nullptr, nullptr, &session));
        return session;
    }
    CK_SESSION_INFO Info(CK_SESSION_HANDLE session) {
        // Zeroed first, so that a failed call that writes nothing gives the caller zeros to
        // compare and not stale memory.
        CK_SESSION_INFO info = {};
        EXPECT_CKR(CKR_OK, p11->C_GetSessionInfo(session, &info));
        return info;
    }
};

// Each step mends the fault just reported and leaves a later one in place, so the answer shows
// which check runs first: flags, handle pointer, slot number, token.
TEST_F(SessionsTest, OpenChecksComeInOrder) {
    CK_SESSION_HANDLE session = 0;
    // Three faults at once: no CKF_SERIAL_SESSION, an invalid slot and a null handle pointer. The
    // missing flag decides the answer.
    EXPECT_CKR(CKR_SESSION_PARALLEL_NOT_SUPPORTED,
               p11->C_OpenSession(kInvalidSlotId, 0, nullptr, nullptr, nullptr));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               p11->C_OpenSession(kInvalidSlotId, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr));
    EXPECT_CKR(CKR_SLOT_ID_INVALID,
               p11->C_OpenSession(kZeroSlotId, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    EXPECT_CKR(CKR_SLOT_ID_INVALID,
               p11->C_OpenSession(kInvalidSlotId, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    // Slot 2 is a valid number, but only DEV1 was made, so it has no token.
    EXPECT_CKR(CKR_TOKEN_NOT_PRESENT, p11->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    // None of the refusals wrote to the handle.
    EXPECT_EQ(session, 0u);
}

// C_Initialize binds the devices present: a session opens without a slot
// list first, and a slot without a device still has no token.
TEST_F(SessionsTest, TokenPresentWithoutAnySlotList) {
    // SetUp's slot list belongs to the lifecycle that ends here. DEV1 is already there at the
    // second C_Initialize, and no list is asked for before the open.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_SESSION_HANDLE session = 0;
    EXPECT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    EXPECT_EQ(session, 1u);
    EXPECT_CKR(CKR_TOKEN_NOT_PRESENT, p11->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
}

// Handles count up from 1; a closed session's handle never names the
// session opened after it, and nothing survives C_Finalize.
TEST_F(SessionsTest, HandlesCountUpNeverComeBackAndStartAgainAfterFinalize) {
    EXPECT_EQ(Open(), 1u);
    EXPECT_EQ(Open(), 2u);
    EXPECT_EQ(Open(), 3u);
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(2));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_CloseSession(2));
    const CK_SESSION_HANDLE reopened = Open();
    EXPECT_NE(reopened, 2u);
    CK_SESSION_INFO closed;
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(2, &closed));
    EXPECT_CKR(CKR_OK, p11->C_GetSessionInfo(reopened, &closed));
    ClearTrace();
    EXPECT_EQ(Open(), 4u);
    EXPECT_EQ(Trace(),
              "* TIME\nC_OpenSession() begin.\nslotID: 1  flags: 4\n\n"
              "* TIME\nC_OpenSession(): session handle: 4.\n\n"
              "* TIME\nC_OpenSession() end.[OK]\n\n");
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_SESSION_INFO info;
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(1, &info));
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(Open(), 1u);
}

TEST_F(SessionsTest, StatesAndFlagsAsOpened) {
    // The last row adds a bit, 0x100, that must come back in the flags as given and leave the
    // state read-only. CKF_RW_SESSION is what moves the state to read-write here.
    const struct {
        CK_FLAGS flags;
        CK_STATE state;
    } cases[] = {
        {CKF_SERIAL_SESSION, CKS_RO_PUBLIC_SESSION},
        {CKF_SERIAL_SESSION | CKF_RW_SESSION, CKS_RW_PUBLIC_SESSION},
        {CKF_SERIAL_SESSION | 0x100, CKS_RO_PUBLIC_SESSION},
    };
    for (const auto &c : cases) {
        CK_SESSION_INFO info = Info(Open(c.flags));
        EXPECT_EQ(info.slotID, 1u);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.ulDeviceError, 0u);
    }
    // Handle 1 is the first row's session and is still open, so the null pointer is the fault
    // reported. Handle 42 was never given out.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetSessionInfo(1, nullptr));
    CK_SESSION_INFO info;
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(42, &info));
}

TEST_F(SessionsTest, CloseAllSessionsClosesOnlyThatSlot) {
    MakeDevice("DEV2");
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    CK_SESSION_HANDLE a = Open(), b = Open(CKF_SERIAL_SESSION, 2), c = Open();
    EXPECT_CKR(CKR_SLOT_ID_INVALID, p11->C_CloseAllSessions(kInvalidSlotId));
    EXPECT_CKR(CKR_OK, p11->C_CloseAllSessions(1));
    CK_SESSION_INFO info;
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(a, &info));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(c, &info));
    EXPECT_CKR(CKR_OK, p11->C_GetSessionInfo(b, &info));
}

// The slot list that no longer lists the token ends its sessions
// (tests/module/token_sessions_test.cpp has the other ways a token goes).
TEST_F(SessionsTest, SessionsEndWithTheirToken) {
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(count, 0u);
    CK_SESSION_INFO info;
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(session, &info));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_CloseSession(session));
}

TEST_F(SessionsTest, FunctionsTheModuleDoesNotOffer) {
    CK_SESSION_HANDLE session = Open();
    CK_BYTE buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CK_ULONG length = 0;
    EXPECT_CKR(CKR_RANDOM_SEED_NOT_SUPPORTED, p11->C_SeedRandom(session, buffer, sizeof buffer));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_GetOperationState(session, nullptr, nullptr));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_SetOperationState(session, nullptr, 0, 0, 0));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_DigestEncryptUpdate(session, nullptr, 0, nullptr, nullptr));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_DecryptDigestUpdate(session, nullptr, 0, nullptr, nullptr));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_SignEncryptUpdate(session, nullptr, 0, nullptr, nullptr));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_DecryptVerifyUpdate(session, nullptr, 0, nullptr, &length));
    EXPECT_CKR(CKR_FUNCTION_NOT_PARALLEL, p11->C_GetFunctionStatus(session));
    // Handle 99 is not open, yet the answer is the same as for an open session: this function
    // answers without regard to the handle.
    EXPECT_CKR(CKR_FUNCTION_NOT_PARALLEL, p11->C_CancelFunction(99));
    // An unknown handle is reported ahead of the refusal. C_SeedRandom and C_GetOperationState
    // give their own codes above for an open session, but CKR_SESSION_HANDLE_INVALID here.
    const CK_SESSION_HANDLE closed = 77;
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GenerateRandom(closed, buffer, sizeof buffer));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_SeedRandom(closed, buffer, sizeof buffer));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetOperationState(closed, nullptr, nullptr));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_InitPIN(closed, nullptr, 0));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_DigestEncryptUpdate(closed, nullptr, 0, nullptr, nullptr));
}

}  // namespace
