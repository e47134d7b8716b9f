// Token tests that start in one of the session states: SetUp opens
// `session` on slot 1 of TokenTest's token and logs in as the state needs,
// so that a test begins where its calls are made.
#pragma once

#include "token_fixture.h"

class SessionStateTest : public TokenTest {
protected:
    explicit SessionStateTest(CK_STATE state) : state_(state) {}
    void SetUp() override;

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

private:
    const CK_STATE state_;
};

// A read-only session, nobody logged in.
class RoPublicSessionTest : public SessionStateTest {
protected:
    RoPublicSessionTest() : SessionStateTest(CKS_RO_PUBLIC_SESSION) {}
};

// A read-write session, nobody logged in.
class RwPublicSessionTest : public SessionStateTest {
protected:
    RwPublicSessionTest() : SessionStateTest(CKS_RW_PUBLIC_SESSION) {}
};

// A read-only session with the user logged in.
class RoUserSessionTest : public SessionStateTest {
protected:
    RoUserSessionTest() : SessionStateTest(CKS_RO_USER_FUNCTIONS) {}
};

// A read-write session with the user logged in.
class RwUserSessionTest : public SessionStateTest {
protected:
    RwUserSessionTest() : SessionStateTest(CKS_RW_USER_FUNCTIONS) {}
};

// A read-write session with the security officer logged in.
class RwSoSessionTest : public SessionStateTest {
protected:
    RwSoSessionTest() : SessionStateTest(CKS_RW_SO_FUNCTIONS) {}
};
