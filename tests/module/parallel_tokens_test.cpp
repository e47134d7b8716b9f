// Calls on different tokens run at once: a call blocked in one token's
// device leaves the other token's sessions, objects and signatures free,
// and C_Finalize waits for the blocked call. The blocking is the software
// device's pause (softskf_test_pause_at_call), so nothing here depends on
// how fast the machine is.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "token_fixture.h"

namespace {

// TokenTest's token on slot 1 and a second token with one RSA-1024 key
// pair on slot 2, a session with the user logged in on each.
class ParallelTokensTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        if (HasFatalFailure()) return;
        MakeDevice("DEV2", "Second token", "FEDCBA9876543210");
        COMMAND_RESULT made = Softskf({"container", "DEV2", "keys", "--rsa", "1024", "--user-pin", kUserPin});
        ASSERT_EQ(made.status, 0) << made.err;
        Refresh();
        for (CK_SLOT_ID slot : {1, 2}) {
            sessions[slot - 1] = Open(0, slot);
            ASSERT_NO_FATAL_FAILURE(LoginUser(sessions[slot - 1]));
            keys[slot - 1] = PrivateKey(sessions[slot - 1]);
            ASSERT_NE(keys[slot - 1], CK_INVALID_HANDLE);
        }
        marker = directory + "/paused";
    }

    CK_OBJECT_HANDLE PrivateKey(CK_SESSION_HANDLE session) {
        std::vector<CK_OBJECT_HANDLE> found = FindClass(session, CKO_PRIVATE_KEY);
        return found.empty() ? CK_INVALID_HANDLE : found.front();
    }

    CK_RV Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        CK_RV rv = p11->C_SignInit(session, &mechanism, key);
        if (rv != CKR_OK) return rv;
        CK_BYTE data[35] = {1, 2, 3};
        CK_BYTE signature[256];
        CK_ULONG length = sizeof signature;
        rv = p11->C_Sign(session, data, sizeof data, signature, &length);
        return rv == CKR_OK && length == 0 ? CKR_GENERAL_ERROR : rv;
    }

    // Waits (without a bound on the machine's speed: a minute) until the
    // paused device call has made its marker.
    bool AwaitPause() const {
        for (int waited = 0; waited < 60000; waited++) {
            if (std::filesystem::exists(marker)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    CK_SESSION_HANDLE sessions[2] = {};
    CK_OBJECT_HANDLE keys[2] = {};
    std::string marker;
};

TEST_F(ParallelTokensTest, TheOtherTokenWorksWhileOneTokensDeviceCallIsBlocked) {
    device.pauseAtCall("SKF_RSASignData", 1, marker.c_str());
    std::atomic<CK_RV> blockedResult{CKR_GENERAL_ERROR};
    std::atomic<bool> blockedDone{false};
    std::thread blocked([&] {
        blockedResult = Sign(sessions[0], keys[0]);
        blockedDone = true;
    });
    ASSERT_TRUE(AwaitPause());

    // While the first token's signature waits in its device: a signature,
    // a search, a session opened and closed on the second token.
    EXPECT_CKR(CKR_OK, Sign(sessions[1], keys[1]));
    EXPECT_NE(PrivateKey(sessions[1]), CK_INVALID_HANDLE);
    CK_SESSION_HANDLE extra = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_OK, p11->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &extra));
    CK_SESSION_INFO info;
    EXPECT_CKR(CKR_OK, p11->C_GetSessionInfo(extra, &info));
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(extra));
    CK_INFO libraryInfo;
    EXPECT_CKR(CKR_OK, p11->C_GetInfo(&libraryInfo));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the first token's call is still blocked";
    EXPECT_FALSE(blockedDone.load());

    std::filesystem::remove(marker);
    blocked.join();
    EXPECT_CKR(CKR_OK, blockedResult.load());
    EXPECT_CKR(CKR_OK, Sign(sessions[0], keys[0]));
}

TEST_F(ParallelTokensTest, FinalizeWaitsForTheCallInProgress) {
    device.pauseAtCall("SKF_RSASignData", 1, marker.c_str());
    std::atomic<CK_RV> blockedResult{CKR_GENERAL_ERROR};
    std::thread blocked([&] { blockedResult = Sign(sessions[0], keys[0]); });
    ASSERT_TRUE(AwaitPause());
    std::atomic<bool> finalizeStarted{false};
    std::atomic<bool> finalizeDone{false};
    std::atomic<CK_RV> finalizeResult{CKR_GENERAL_ERROR};
    std::thread finalizer([&] {
        finalizeStarted = true;
        finalizeResult = p11->C_Finalize(nullptr);
        finalizeDone = true;
    });
    while (!finalizeStarted) std::this_thread::yield();
    // A C_Finalize that did not wait would be done by now on any machine that
    // is not very slow; on one that is, the order of the trace below still
    // tells.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finalizeDone.load()) << "C_Finalize ran while a call was in progress";

    std::filesystem::remove(marker);
    blocked.join();
    finalizer.join();
    EXPECT_CKR(CKR_OK, blockedResult.load());
    EXPECT_CKR(CKR_OK, finalizeResult.load());
    const std::string trace = Trace();
    const size_t signEnd = trace.rfind("C_Sign() end.[OK]");
    const size_t finalizeBegin = trace.find("C_Finalize() begin.");
    ASSERT_NE(signEnd, std::string::npos);
    ASSERT_NE(finalizeBegin, std::string::npos);
    EXPECT_LT(signEnd, finalizeBegin) << "the signature ends before C_Finalize begins";
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
}

}  // namespace
