// The slot's copy of the security officer's PIN: kept from the SO's login
// for C_InitPIN, and wiped (every byte) by each of the events that end the
// login, whatever order the sessions close in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/memory.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"
#include "sessions/token_login.h"
#include "slots/slot_registry.h"
#include "tests/common/test_helpers.h"

namespace {

const std::string soPin = "87654321";

bool Wiped(const SLOT_ENTRY *slot) {
    for (char byte : slot->login.soPin.text)
        if (byte != '\0') return false;
    return !slot->login.soPin.held;
}

class SoPinCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSlots();
        ResetSessions();
        ResetObjectStore();
        slot = FindSlot(1);
        char *name = static_cast<char *>(AllocateBlock(4));
        ASSERT_NE(name, nullptr);
        memcpy(name, "DEV", 4);
        slot->deviceName = name;
        for (CK_SESSION_HANDLE *session : {&first, &second})
            ASSERT_CKR(CKR_OK,
                       OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session));
        BeginLogin(slot, LOGIN_SECURITY_OFFICER, reinterpret_cast<const CK_UTF8CHAR *>(soPin.data()),
                   soPin.size());
    }
    void TearDown() override {
        RemoveAllSessions();
        ReleaseSlots();
    }
    SLOT_ENTRY *slot = nullptr;
    CK_SESSION_HANDLE first = 0, second = 0;
};

TEST_F(SoPinCopyTest, KeptAsTheDeviceTakesIt) {
    EXPECT_TRUE(slot->login.soPin.held);
    EXPECT_EQ(std::string(slot->login.soPin.text), soPin);
    // A longer PIN than the token's range is never kept.
    std::string tooLong(MAX_PIN_LENGTH + 1, '9');
    KeepSoPin(slot, reinterpret_cast<const CK_UTF8CHAR *>(tooLong.data()), tooLong.size());
    EXPECT_TRUE(Wiped(slot));
}

TEST_F(SoPinCopyTest, WipedByEveryEventThatEndsTheLogin) {
    const struct {
        const char *what;
        std::function<void()> event;
    } cases[] = {
        {"C_Logout", [this] { ASSERT_CKR(CKR_OK, Logout(second)); }},
        {"closing the slot's sessions",
         [this] {
             ASSERT_CKR(CKR_OK, CloseSession(second));
             EXPECT_TRUE(slot->login.soPin.held);  // one session is still open
             ASSERT_CKR(CKR_OK, CloseSession(first));
         }},
        {"C_CloseAllSessions", [] { ASSERT_CKR(CKR_OK, CloseAllSessions(1)); }},
        {"C_Finalize's release of the sessions", [] { RemoveAllSessions(); }},
        {"the slot unbound", [] { ReleaseSlots(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(slot->login.soPin.held);
        c.event();
        EXPECT_TRUE(Wiped(slot));
    }
}

TEST_F(SoPinCopyTest, AnotherSlotsSessionsKeepNothing) {
    SLOT_ENTRY *other = FindSlot(2);
    EXPECT_TRUE(Wiped(other));
    ASSERT_CKR(CKR_OK, CloseSession(first));
    EXPECT_TRUE(slot->login.soPin.held);
    ForgetSoPin(nullptr);  // accepted
}

}  // namespace
