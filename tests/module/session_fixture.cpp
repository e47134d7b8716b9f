/*
 * Opens the session in the constructor's state once TokenTest's setup has passed without a fatal
 * failure.
 */
#include "session_fixture.h"

void SessionStateTest::SetUp() {
    TokenTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(OpenSessionIn(state_, &session));
}
