// A token's sessions end with it, and the login they shared ends on the
// device: once the module learns that the token of a slot has gone (a slot
// list without it, a device call that met its removal, a kept connection
// that no longer reaches it), every session of the token answers
// CKR_SESSION_HANDLE_INVALID, whatever comes into the slot next starts with
// no session and no login, and C_Logout, the slot's last close and
// C_Finalize leave no PIN verified on the device for another program to
// sign with.
#include <functional>
#include <string>
#include <vector>

#include "direct_device.h"
#include "token_fixture.h"

namespace {

const std::string otherUserPin = "24680";
const std::string otherSoPin = "97531864";

CK_UTF8CHAR_PTR PinOf(const std::string &pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data()));
}

class TokenSessionsTest : public TokenTest {
protected:
    CK_RV Login(CK_SESSION_HANDLE session, const std::string &pin) {
        return p11->C_Login(session, CKU_USER, PinOf(pin), pin.size());
    }

    CK_STATE State(CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info = {};
        EXPECT_CKR(CKR_OK, p11->C_GetSessionInfo(session, &info));
        return info.state;
    }

    CK_RV Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_RV rv = p11->C_SignInit(session, &mechanism, key);
        if (rv != CKR_OK) return rv;
        CK_BYTE data[] = "signed through the module";
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        return p11->C_Sign(session, data, sizeof data, signature, &length);
    }

    CK_RV CreateTokenData(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *made = nullptr) {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_BYTE value[] = "written to the token";
        CK_ATTRIBUTE dataObject[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                     {CKA_TOKEN, &yes, 1},
                                     {CKA_VALUE, value, sizeof value}};
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        CK_RV rv = p11->C_CreateObject(session, dataObject, 3, &handle);
        if (made != nullptr) *made = handle;
        return rv;
    }

    // The sessions a test starts with: `user` (read-write) logs the user in,
    // `reader` (read-only) has a search in progress and a signing operation
    // initialised, `digester` an SM3 digest in progress on the device.
    struct OLD_SESSIONS {
        CK_SESSION_HANDLE user = CK_INVALID_HANDLE;
        CK_SESSION_HANDLE reader = CK_INVALID_HANDLE;
        CK_SESSION_HANDLE digester = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;   // a private key of the token
        CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;  // a data object of the token
        std::vector<CK_SESSION_HANDLE> all() const { return {user, reader, digester}; }
    };

    void OpenOldSessions(OLD_SESSIONS *old) {
        old->user = Open(CKF_RW_SESSION);
        old->reader = Open();
        old->digester = Open();
        ASSERT_NO_FATAL_FAILURE(LoginUser(old->user));
        std::vector<CK_OBJECT_HANDLE> keys = FindClass(old->user, CKO_PRIVATE_KEY);
        std::vector<CK_OBJECT_HANDLE> data = FindClass(old->user, CKO_DATA);
        ASSERT_FALSE(keys.empty());
        ASSERT_FALSE(data.empty());
        old->key = keys[0];
        old->data = data[0];
        ASSERT_CKR(CKR_OK, p11->C_FindObjectsInit(old->reader, nullptr, 0));
        CK_OBJECT_HANDLE found[2];
        CK_ULONG count = 0;
        ASSERT_CKR(CKR_OK, p11->C_FindObjects(old->reader, found, 2, &count));
        CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
        ASSERT_CKR(CKR_OK, p11->C_SignInit(old->user, &rsa, old->key));
        CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
        ASSERT_CKR(CKR_OK, p11->C_DigestInit(old->digester, &sm3));
        CK_BYTE part[] = "hashed on the device";
        ASSERT_CKR(CKR_OK, p11->C_DigestUpdate(old->digester, part, sizeof part));
        // Objects of the module's memory, which end with the sessions that
        // made them: a data object and an SM1 key.
        CK_OBJECT_CLASS dataClass = CKO_DATA, secretClass = CKO_SECRET_KEY;
        CK_KEY_TYPE sm1 = CKK_SM1;
        CK_BBOOL no = CK_FALSE;
        CK_BYTE value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CK_ATTRIBUTE memoryData[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                     {CKA_TOKEN, &no, 1},
                                     {CKA_LABEL, const_cast<char *>("in memory"), 9}};
        CK_ATTRIBUTE key[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                              {CKA_KEY_TYPE, &sm1, sizeof sm1},
                              {CKA_VALUE, value, sizeof value}};
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, p11->C_CreateObject(old->user, memoryData, 3, &made));
        ASSERT_CKR(CKR_OK, p11->C_CreateObject(old->user, key, 3, &made));
    }

    // Every call of an ended session answers CKR_SESSION_HANDLE_INVALID: the
    // session calls, login, search, objects (reading, and writing the
    // token's data objects), signing, digests, random numbers, PINs and the
    // close itself.
    void ExpectEnded(CK_SESSION_HANDLE session, const OLD_SESSIONS &old) {
        CK_SESSION_INFO info;
        CK_OBJECT_HANDLE found[4];
        CK_ULONG count = 0;
        CK_BYTE buffer[512];
        CK_ULONG length = sizeof buffer;
        CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
        CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
        CK_ATTRIBUTE label = {CKA_LABEL, buffer, sizeof buffer};
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        const std::string pin = kUserPin;
        const struct {
            const char *name;
            std::function<CK_RV()> call;
        } calls[] = {
            {"C_GetSessionInfo", [&] { return p11->C_GetSessionInfo(session, &info); }},
            {"C_Login", [&] { return Login(session, pin); }},
            {"C_FindObjects", [&] { return p11->C_FindObjects(session, found, 4, &count); }},
            {"C_FindObjectsFinal", [&] { return p11->C_FindObjectsFinal(session); }},
            {"C_FindObjectsInit", [&] { return p11->C_FindObjectsInit(session, nullptr, 0); }},
            {"C_GetAttributeValue", [&] { return p11->C_GetAttributeValue(session, old.data, &label, 1); }},
            {"C_SetAttributeValue", [&] { return p11->C_SetAttributeValue(session, old.data, &label, 1); }},
            {"C_CreateObject", [&] { return CreateTokenData(session, &made); }},
            {"C_DestroyObject", [&] { return p11->C_DestroyObject(session, old.data); }},
            {"C_Sign",
             [&] { return length = sizeof buffer, p11->C_Sign(session, buffer, 20, buffer, &length); }},
            {"C_SignInit", [&] { return p11->C_SignInit(session, &rsa, old.key); }},
            {"C_DigestFinal",
             [&] { return length = sizeof buffer, p11->C_DigestFinal(session, buffer, &length); }},
            {"C_DigestInit", [&] { return p11->C_DigestInit(session, &sha256); }},
            {"C_GenerateRandom", [&] { return p11->C_GenerateRandom(session, buffer, 16); }},
            {"C_SetPIN",
             [&] { return p11->C_SetPIN(session, PinOf(pin), pin.size(), PinOf(pin), pin.size()); }},
            {"C_InitPIN", [&] { return p11->C_InitPIN(session, PinOf(pin), pin.size()); }},
            {"C_Logout", [&] { return p11->C_Logout(session); }},
            {"C_CloseSession", [&] { return p11->C_CloseSession(session); }},
        };
        for (const auto &c : calls) {
            SCOPED_TRACE(c.name);
            EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, c.call());
        }
        EXPECT_EQ(made, CK_INVALID_HANDLE);
    }

    // A token of another serial number with its own PINs and an RSA key
    // container, under that device name.
    void MakeOtherToken(const std::string &name) {
        COMMAND_RESULT made = Softskf({"init", name, "--label", "Other token", "--serial", "OTHER-SERIAL-042",
                                       "--user-pin", otherUserPin, "--so-pin", otherSoPin});
        ASSERT_EQ(made.status, 0) << made.err;
        made = Softskf({"container", name, "other", "--rsa", "1024", "--self-signed-cert", "/CN=Other token",
                        "--user-pin", otherUserPin});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::string SerialOfSlot1() {
        CK_TOKEN_INFO info;
        EXPECT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &info));
        return std::string(reinterpret_cast<char *>(info.serialNumber), sizeof info.serialNumber);
    }

    // A new session on slot 1 starts public; the old sessions it does not
    // reuse the handle of stay ended.
    CK_SESSION_HANDLE OpenAfterTheOldOnes(const OLD_SESSIONS &old) {
        CK_SESSION_HANDLE fresh = Open(CKF_RW_SESSION);
        EXPECT_EQ(State(fresh), CKS_RW_PUBLIC_SESSION);
        EXPECT_TRUE(FindClass(fresh, CKO_PRIVATE_KEY).empty());
        bool checked = false;
        for (CK_SESSION_HANDLE ended : old.all()) {
            if (ended == fresh) continue;  // handles of closed sessions are given out again
            SCOPED_TRACE("old session " + std::to_string(ended));
            ExpectEnded(ended, old);
            checked = true;
        }
        EXPECT_TRUE(checked);
        return fresh;
    }

    // Opens the old sessions, lets `swap` put another token (MakeOtherToken)
    // into slot 1, and checks that it starts afresh.
    void ExpectAFreshStartAfter(const std::function<void(const OLD_SESSIONS &)> &swap);

    void Restart() {
        ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
    }
};

// The ways the module learns that the token went: the slot list no longer
// lists it, or a call meets its removal (that call answers
// CKR_DEVICE_REMOVED). The sessions end, their searches and operations with
// them (no device handle stays open), and the token plugged in again starts
// with no session and no login.
TEST_F(TokenSessionsTest, SessionsEndWhenTheModuleLearnsTheTokenWent) {
    const struct {
        const char *name;
        std::function<void(const OLD_SESSIONS &)> learn;
    } ways[] = {
        {"the slot list without it",
         [this](const OLD_SESSIONS &) {
             ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
             Refresh();
         }},
        {"removed during a call of another session",
         [this](const OLD_SESSIONS &old) {
             device.unplugAtCall("DEV1", 1);
             CK_BYTE random[16];
             EXPECT_CKR(CKR_DEVICE_REMOVED, p11->C_GenerateRandom(old.reader, random, sizeof random));
         }},
        {"removed in the middle of a signature",
         [this](const OLD_SESSIONS &old) {
             device.unplugAtCall("DEV1", 1);
             CK_BYTE data[20] = {1, 2, 3};
             CK_BYTE signature[512];
             CK_ULONG length = sizeof signature;
             EXPECT_CKR(CKR_DEVICE_REMOVED, p11->C_Sign(old.user, data, sizeof data, signature, &length));
         }},
        {"a new session's open, which connects the logged-in slot",
         [this](const OLD_SESSIONS &old) {
             device.failCall("SKF_GenRandom", 1, SAR_FAIL);  // the slot lets go of its connection
             CK_BYTE random[16];
             EXPECT_CKR(CKR_DEVICE_ERROR, p11->C_GenerateRandom(old.reader, random, sizeof random));
             ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
             CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
             EXPECT_CKR(CKR_DEVICE_REMOVED,
                        p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
             EXPECT_EQ(session, CK_INVALID_HANDLE);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        OLD_SESSIONS old;
        ASSERT_NO_FATAL_FAILURE(OpenOldSessions(&old));
        way.learn(old);
        device.unplugAtCall("DEV1", 0);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u) << "a handle of the removed token is open";
        for (CK_SESSION_HANDLE ended : old.all()) {
            SCOPED_TRACE("session " + std::to_string(ended));
            ExpectEnded(ended, old);
        }
        CK_TOKEN_INFO info;
        EXPECT_CKR(CKR_TOKEN_NOT_PRESENT, p11->C_GetTokenInfo(1, &info));
        ASSERT_EQ(device.setPresent("DEV1", TRUE), SAR_OK);
        Refresh();
        CK_SESSION_HANDLE fresh = Open(CKF_RW_SESSION);
        EXPECT_EQ(State(fresh), CKS_RW_PUBLIC_SESSION);
        EXPECT_TRUE(FindClass(fresh, CKO_PRIVATE_KEY).empty());
        ASSERT_NO_FATAL_FAILURE(LoginUser(fresh));
        EXPECT_CKR(CKR_OK, Sign(fresh, FindClass(fresh, CKO_PRIVATE_KEY)[0]));
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
}

// Another token in the slot where a logged-in token was: the old sessions
// end, and the other token's private objects stay out of reach until its
// own PIN logs in; the old token's PIN does not.
void TokenSessionsTest::ExpectAFreshStartAfter(const std::function<void(const OLD_SESSIONS &)> &swap) {
    OLD_SESSIONS old;
    ASSERT_NO_FATAL_FAILURE(OpenOldSessions(&old));
    ASSERT_NO_FATAL_FAILURE(swap(old));
    CK_SESSION_HANDLE fresh = OpenAfterTheOldOnes(old);
    EXPECT_EQ(SerialOfSlot1(), "OTHER-SERIAL-042");
    EXPECT_CKR(CKR_PIN_INCORRECT, Login(fresh, kUserPin));
    EXPECT_TRUE(FindClass(fresh, CKO_PRIVATE_KEY).empty());
    EXPECT_CKR(CKR_OK, Login(fresh, otherUserPin));
    EXPECT_TRUE(FindClass(fresh, CKO_DATA).empty()) << "an old session's data object on the other token";
    EXPECT_TRUE(FindClass(fresh, CKO_SECRET_KEY).empty()) << "an old session's key on the other token";
    std::vector<CK_OBJECT_HANDLE> keys = FindClass(fresh, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_CKR(CKR_OK, Sign(fresh, keys[0]));
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
}

// The slot list saw the slot empty, then another device took it.
TEST_F(TokenSessionsTest, AnotherDeviceInTheSlotStartsWithoutTheOldLogin) {
    ExpectAFreshStartAfter([this](const OLD_SESSIONS &) {
        ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
        Refresh();
        ASSERT_NO_FATAL_FAILURE(MakeOtherToken("DEV2"));
        Refresh();
    });
}

// Another token took the old one's device name with no call of the module
// in between: the slot's kept connection no longer reaches the binding's
// token, and the new session's open renews the binding.
TEST_F(TokenSessionsTest, AnotherTokenUnderTheSameNameStartsWithoutTheOldLogin) {
    ExpectAFreshStartAfter([this](const OLD_SESSIONS &) {
        ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
        ASSERT_EQ(Softskf({"delete", "DEV1"}).status, 0);
        ASSERT_NO_FATAL_FAILURE(MakeOtherToken("DEV1"));
    });
}

// The same, when a failed call had closed the slot's connection before the
// swap: the new session's open connects, and the new connection reads a
// serial number that is not the binding's.
TEST_F(TokenSessionsTest, AnotherTokenUnderTheSameNameIsFoundByItsSerialNumber) {
    ExpectAFreshStartAfter([this](const OLD_SESSIONS &old) {
        device.failCall("SKF_GenRandom", 1, SAR_FAIL);
        CK_BYTE random[16];
        EXPECT_CKR(CKR_DEVICE_ERROR, p11->C_GenerateRandom(old.reader, random, sizeof random));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_DEVICE), 1u);  // the digest's own connection
        ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
        ASSERT_EQ(Softskf({"delete", "DEV1"}).status, 0);
        ASSERT_NO_FATAL_FAILURE(MakeOtherToken("DEV1"));
        // The old login's data object goes to no other token.
        EXPECT_CKR(CKR_DEVICE_REMOVED, CreateTokenData(old.user));
    });
}

// A token pulled out and plugged in again with no call of the module in
// between is a new binding. Whatever the first call after its return is, a
// new session's first operations (login, search, signature) work, and the
// old sessions have ended: a new session finds the slot's kept connection
// stale and renews the binding; a call of an old session that reaches the
// device answers CKR_DEVICE_REMOVED, and its end renews the binding.
TEST_F(TokenSessionsTest, ATokenPulledAndPluggedInAgainIsANewBinding) {
    const struct {
        const char *name;
        std::function<CK_RV(const OLD_SESSIONS &)> first;
    } firsts[] = {
        {"a new session", nullptr},
        {"random numbers of an old session",
         [this](const OLD_SESSIONS &old) {
             CK_BYTE random[16];
             return p11->C_GenerateRandom(old.reader, random, sizeof random);
         }},
        {"a signature of an old session",
         [this](const OLD_SESSIONS &old) {
             CK_BYTE data[20] = {1, 2, 3};
             CK_BYTE signature[512];
             CK_ULONG length = sizeof signature;
             return p11->C_Sign(old.user, data, sizeof data, signature, &length);
         }},
    };
    for (const auto &first : firsts) {
        SCOPED_TRACE(first.name);
        OLD_SESSIONS old;
        ASSERT_NO_FATAL_FAILURE(OpenOldSessions(&old));
        ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
        ASSERT_EQ(Softskf({"plug", "DEV1"}).status, 0);
        if (first.first) {
            EXPECT_CKR(CKR_DEVICE_REMOVED, first.first(old));
        }
        CK_SESSION_HANDLE fresh = OpenAfterTheOldOnes(old);
        EXPECT_CKR(CKR_OK, Login(fresh, kUserPin));
        std::vector<CK_OBJECT_HANDLE> keys = FindClass(fresh, CKO_PRIVATE_KEY);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_CKR(CKR_OK, Sign(fresh, keys[0]));
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
}

// What the module let go of, the device lets go of: after C_Logout, the
// close of the slot's last session (C_CloseSession, C_CloseAllSessions) and
// C_Finalize, a program beside the module that uses the device library
// cannot sign without the PIN; while the module is logged in it can (the
// device's login is the process's), and so it can after the close of a
// session that is not the slot's last.
TEST_F(TokenSessionsTest, TheEndOfALoginClearsTheDevice) {
    DirectDevice direct;
    ASSERT_EQ(direct.error(), "");
    const struct {
        const char *name;
        std::function<void(CK_SESSION_HANDLE, CK_SESSION_HANDLE)> end;
    } ends[] = {
        {"C_Logout",
         [this](CK_SESSION_HANDLE user, CK_SESSION_HANDLE) { EXPECT_CKR(CKR_OK, p11->C_Logout(user)); }},
        {"C_CloseSession of the last session",
         [this, &direct](CK_SESSION_HANDLE user, CK_SESSION_HANDLE reader) {
             EXPECT_CKR(CKR_OK, p11->C_CloseSession(user));
             EXPECT_EQ(direct.SignWithoutPin("DEV1", "first"), SAR_OK) << "a session of the login is open";
             EXPECT_CKR(CKR_OK, p11->C_CloseSession(reader));
         }},
        {"C_CloseAllSessions",
         [this](CK_SESSION_HANDLE, CK_SESSION_HANDLE) { EXPECT_CKR(CKR_OK, p11->C_CloseAllSessions(1)); }},
        {"C_Finalize",
         [this](CK_SESSION_HANDLE, CK_SESSION_HANDLE) {
             EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
             EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
             Refresh();
         }},
    };
    for (const auto &end : ends) {
        SCOPED_TRACE(end.name);
        EXPECT_EQ(direct.SignWithoutPin("DEV1", "first"), SAR_USER_NOT_LOGGED_IN);
        CK_SESSION_HANDLE user = Open(CKF_RW_SESSION), reader = Open();
        ASSERT_NO_FATAL_FAILURE(LoginUser(user));
        EXPECT_EQ(direct.SignWithoutPin("DEV1", "first"), SAR_OK);
        ULONG clears = device.callCount("SKF_ClearSecureState");
        end.end(user, reader);
        EXPECT_EQ(device.callCount("SKF_ClearSecureState"), clears + 1);
        EXPECT_EQ(direct.SignWithoutPin("DEV1", "first"), SAR_USER_NOT_LOGGED_IN);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        p11->C_CloseAllSessions(1);
    }
    // Without a login, closing and logging out ask nothing of the device.
    ULONG clears = device.callCount("SKF_ClearSecureState");
    CK_SESSION_HANDLE session = Open();
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_Logout(session));
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
    EXPECT_EQ(device.callCount("SKF_ClearSecureState"), clears);
}

// A device that cannot clear its secure state does not change the answer
// of the logout or the close, leaves no handle open, and the next end of
// the login tries again.
TEST_F(TokenSessionsTest, AFailedClearChangesNoAnswerAndIsTriedAgain) {
    DirectDevice direct;
    ASSERT_EQ(direct.error(), "");
    const struct {
        const char *function;
        ULONG nth;
    } faults[] = {{"SKF_ClearSecureState", 1}, {"SKF_OpenApplication", 1}, {"SKF_EnumApplication", 2}};
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.function);
        CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
        ASSERT_NO_FATAL_FAILURE(LoginUser(session));
        device.failCall(fault.function, fault.nth, SAR_FAIL);
        EXPECT_CKR(CKR_OK, p11->C_Logout(session));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        EXPECT_EQ(direct.SignWithoutPin("DEV1", "first"), SAR_OK) << "the failed clear cleared the device";
        EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
        EXPECT_EQ(direct.SignWithoutPin("DEV1", "first"), SAR_USER_NOT_LOGGED_IN);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
    }
}

// A signature begun before another session logged the slot out ends for
// want of the login, without asking the device, which no longer holds it.
TEST_F(TokenSessionsTest, ASignatureBegunBeforeALogoutEndsWithIt) {
    CK_SESSION_HANDLE user = Open(CKF_RW_SESSION), signer = Open();
    ASSERT_NO_FATAL_FAILURE(LoginUser(user));
    CK_OBJECT_HANDLE key = FindClass(signer, CKO_PRIVATE_KEY)[0];
    for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}) {
        SCOPED_TRACE(type);
        CK_MECHANISM mechanism = {type, nullptr, 0};
        ASSERT_CKR(CKR_OK, p11->C_SignInit(signer, &mechanism, key));
        ASSERT_CKR(CKR_OK, p11->C_Logout(user));
        ULONG signatures = device.callCount("SKF_RSASignData");
        CK_BYTE data[20] = {1, 2, 3};
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_Sign(signer, data, sizeof data, signature, &length));
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(signer, data, sizeof data, signature, &length));
        EXPECT_EQ(device.callCount("SKF_RSASignData"), signatures);
        ASSERT_NO_FATAL_FAILURE(LoginUser(user));
    }
}

// A security officer's login the module refuses (a read-only session of
// the slot is open) never reaches the device, so nothing stays verified.
TEST_F(TokenSessionsTest, ARefusedSoLoginVerifiesNothing) {
    Open();  // read-only
    CK_SESSION_HANDLE readWrite = Open(CKF_RW_SESSION);
    ULONG verifications = device.callCount("SKF_VerifyPIN");
    const std::string pin = kSoPin;
    EXPECT_CKR(CKR_SESSION_READ_ONLY_EXISTS, p11->C_Login(readWrite, CKU_SO, PinOf(pin), pin.size()));
    EXPECT_EQ(device.callCount("SKF_VerifyPIN"), verifications);
    EXPECT_EQ(State(readWrite), CKS_RW_PUBLIC_SESSION);
}

}  // namespace

namespace {

// A check of the kept connection that fails for another reason than the
// token's going (a passing fault of the device) ends nothing: the old
// sessions keep their login and the objects they made, and the next
// connection compares the serial number again.
TEST_F(TokenSessionsTest, APassingFaultOfTheCheckEndsNoSession) {
    OLD_SESSIONS old;
    ASSERT_NO_FATAL_FAILURE(OpenOldSessions(&old));
    const size_t dataObjects = FindClass(old.user, CKO_DATA).size();
    device.failCall("SKF_GetDevInfo", 1, SAR_FAIL);
    CK_SESSION_HANDLE fresh = Open();
    device.failCall("SKF_GetDevInfo", 0, 0);
    EXPECT_EQ(State(old.user), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(State(fresh), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(FindClass(old.user, CKO_DATA).size(), dataObjects);
    EXPECT_EQ(FindClass(fresh, CKO_SECRET_KEY).size(), 1u);
    EXPECT_CKR(CKR_OK, Sign(fresh, old.key));
}

}  // namespace
