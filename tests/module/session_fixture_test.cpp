// The session-state fixtures: each one's session is on slot 1 in its state,
// and the user's states see the token's private keys.
#include "session_fixture.h"

namespace {

// The session's slot, state and flags.
void ExpectSession(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_STATE state, CK_FLAGS flags) {
    CK_SESSION_INFO info = {};
    ASSERT_CKR(CKR_OK, p11->C_GetSessionInfo(session, &info));
    EXPECT_EQ(info.slotID, 1u);
    EXPECT_EQ(info.state, state);
    EXPECT_EQ(info.flags, flags);
}

TEST_F(RoPublicSessionTest, ReadOnlyAndNobodyLoggedIn) {
    ExpectSession(p11, session, CKS_RO_PUBLIC_SESSION, CKF_SERIAL_SESSION);
    EXPECT_TRUE(FindClass(session, CKO_PRIVATE_KEY).empty());
}

TEST_F(RwPublicSessionTest, ReadWriteAndNobodyLoggedIn) {
    ExpectSession(p11, session, CKS_RW_PUBLIC_SESSION, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_TRUE(FindClass(session, CKO_PRIVATE_KEY).empty());
}

TEST_F(RoUserSessionTest, ReadOnlyWithTheUser) {
    ExpectSession(p11, session, CKS_RO_USER_FUNCTIONS, CKF_SERIAL_SESSION);
    EXPECT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 2u);
}

TEST_F(RwUserSessionTest, ReadWriteWithTheUser) {
    ExpectSession(p11, session, CKS_RW_USER_FUNCTIONS, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 2u);
}

TEST_F(RwSoSessionTest, ReadWriteWithTheSecurityOfficer) {
    ExpectSession(p11, session, CKS_RW_SO_FUNCTIONS, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    // Beside a security officer's session only read-write sessions open.
    CK_SESSION_HANDLE readOnly = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_SESSION_READ_WRITE_SO_EXISTS,
               p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &readOnly));
}

}  // namespace
