// The token pulled out at every device call of each operation in turn: the
// software device unplugs itself at the start of the nth device call of the
// operation, for n = 1, 2, ... until the operation ends before its nth call.
// At every such point the module must not crash, must answer with a
// Cryptoki code that says the token has gone (never a device code, never a
// general error), must leave no device handle open, must end the session
// with its token (its operations with it), and a new session must work
// once the token is back.
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

// Names the one token in the software device commands, in unplugAtCall and in setPresent alike. If
// they named different devices, the removal would hit a token the operation does not use.
const char *const kDevice = "DEV1";
// Not const, because the pValue of a CK_ATTRIBUTE is a pointer to non-const data.
CK_BBOOL kYes = CK_TRUE;

// What one round of an operation works with.
struct ROUND {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;  // the object the operation acts on
    // Kept in the round, not in the setup lambda, because the operation's template points into it
    // after the setup has returned.
    std::string value;                            // bytes the setup read for the operation
};

// One operation to interrupt. For each removal point the operation runs twice, once cut short and
// once on a new session where it must return CKR_OK, so it has to be repeatable on a token that
// earlier rounds have already changed. A null setup means there is nothing to prepare.
struct REMOVAL_CASE {
    const char *name;
    // Begin logs in before the setup runs and before the removal is armed, so the login's device
    // calls are not counted as the operation's.
    bool login;
    // Brings the round to where the operation starts; device calls here are
    // never interrupted.
    std::function<void(class DeviceRemovalTest *, ROUND *)> setup;
    // The operation: its first failure, or CKR_OK.
    std::function<CK_RV(class DeviceRemovalTest *, ROUND *)> operation;
};

// SetUp runs once for the whole test, while each round initialises and finalises the module. What
// a round writes to the token therefore stays there for later rounds and later cases.
class DeviceRemovalTest : public ModuleTest {
public:
    // Gives the token one RSA key pair with its certificate and one data file, so that FindFirst
    // has a private key, a certificate and a data object to find.
    void SetUp() override {
        ModuleTest::SetUp();
        MakeDevice(kDevice);
        COMMAND_RESULT made = Softskf({"container", kDevice, "first", "--rsa", "1024", "--self-signed-cert",
                                       "/CN=Removal test", "--user-pin", kUserPin});
        ASSERT_EQ(made.status, 0) << made.err;
        // The file's bytes are a count, then tag, length and value: 00000001 is one element,
        // 00000003 is CKA_LABEL, 00000005 is five bytes, and the rest spells "Hello".
        made = Softskf({"file", kDevice, "qz_data_1", "--hex", "00000001000000030000000548656c6c6f"});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Asks for at most one handle, so the count check proves that an object exists, not that it is
    // the only one. When none is found the test is marked failed and CK_INVALID_HANDLE is
    // returned.
    CK_OBJECT_HANDLE FindFirst(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
        CK_ATTRIBUTE search = {CKA_CLASS, &objectClass, sizeof objectClass};
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        CK_ULONG count = 0;
        EXPECT_CKR(CKR_OK, p11->C_FindObjectsInit(session, &search, 1));
        EXPECT_CKR(CKR_OK, p11->C_FindObjects(session, &found, 1, &count));
        // Ends the search. Without this the session would keep it active and the next
        // C_FindObjectsInit would be refused.
        EXPECT_CKR(CKR_OK, p11->C_FindObjectsFinal(session));
        EXPECT_EQ(count, 1u);
        return found;
    }

    // Reads the value in two calls: the null pValue makes the first one report only the length,
    // and the second fills a string of that size. ulValueLen still holds the reported length then
    // and serves as the buffer size.
    std::string Value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
        CK_ATTRIBUTE read = {CKA_VALUE, nullptr, 0};
        EXPECT_CKR(CKR_OK, p11->C_GetAttributeValue(session, object, &read, 1));
        std::string value(read.ulValueLen, '\0');
        read.pValue = value.data();
        EXPECT_CKR(CKR_OK, p11->C_GetAttributeValue(session, object, &read, 1));
        return value;
    }

    // Initialises the module and runs the case's setup on a new session.
    void Begin(const REMOVAL_CASE &c, ROUND *round) {
        // The assertions here return from Begin only, not from the test, so the caller has to look
        // at HasFatalFailure before it goes on with the round.
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        ASSERT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                              &round->session));
        if (c.login) {
            // The 4 is the length of the PIN and has to agree with kUserPin, here and at the other
            // calls that pass it.
            ASSERT_CKR(CKR_OK, p11->C_Login(round->session, CKU_USER, Pin(kUserPin), 4));
        }
        if (c.setup) c.setup(this, round);
    }

    // The case lambdas are not members of the fixture and reach the module's functions through
    // this.
    CK_FUNCTION_LIST_PTR functions() { return p11; }

    // Asks for the number of slots with a token in them, which is 1 or 0 with the single device.
    // The test uses it to tell a round that was interrupted from one that ran to its end.
    bool Present() {
        CK_ULONG count = 0;
        EXPECT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
        return count == 1;
    }

    // Cryptoki declares the PIN parameter without const though it only reads it, hence the cast.
    static CK_UTF8CHAR_PTR Pin(const char *pin) {
        return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin));
    }
};

// Runs the steps in order and stops at the first that fails, so the code reported is the one from
// the step that met the removal, not a follow-on error from a later step.
CK_RV FirstFailure(std::initializer_list<std::function<CK_RV()>> steps) {
    for (const auto &step : steps) {
        CK_RV rv = step();
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

// Its sizeof counts the closing zero: 46 bytes. That fits CKM_RSA_PKCS with a 1024-bit key, which
// takes at most 128 - 11 = 117 bytes.
CK_BYTE kData[] = "the data the token signs, hashes and encrypts";
CK_BYTE kSm1Value[16] = {0x51, 0x7a, 0x02, 0x9c, 0x33, 0x4e, 0x61, 0x08,
                         0x9d, 0x2f, 0xc4, 0x15, 0x77, 0xb0, 0x3a, 0xe6};

// C_Sign or C_Encrypt as applications call them: the length, then the output.
CK_RV TwoStep(const std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)> &call) {
    // The length query leaves the operation active, so the second call can repeat the same input.
    // Both calls lie within the operation, so a removal may strike during either.
    CK_ULONG length = 0;
    CK_RV rv = call(nullptr, &length);
    if (rv != CKR_OK) return rv;
    std::vector<CK_BYTE> output(length);
    return call(output.data(), &length);
}

// The order matters, because the cases share one token and later ones meet what earlier ones left
// on it.
std::vector<REMOVAL_CASE> Cases() {
    auto p11Of = [](DeviceRemovalTest *t) { return t->functions(); };
    // Builds a setup that finds an object of the given class; despite its name it serves data
    // objects too. The class is captured by value because the lambda outlives this call.
    auto keySetup = [](CK_OBJECT_CLASS objectClass) {
        return [objectClass](DeviceRemovalTest *t, ROUND *r) {
            r->object = t->FindFirst(r->session, objectClass);
        };
    };
    // Builds a signing operation for one mechanism. The inner steps may capture locals by
    // reference, since FirstFailure has run them all before the lambda returns.
    auto sign = [p11Of](CK_MECHANISM_TYPE type) {
        return [p11Of, type](DeviceRemovalTest *t, ROUND *r) {
            CK_FUNCTION_LIST_PTR p11 = p11Of(t);
            CK_MECHANISM mechanism = {type, nullptr, 0};
            return FirstFailure({[&] { return p11->C_SignInit(r->session, &mechanism, r->object); },
                                 [&] {
                                     return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                                         return p11->C_Sign(r->session, kData, sizeof kData, out, length);
                                     });
                                 }});
        };
    };
    return {
        {"TokenLoad", false, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             // With no setup, this is the first search since C_Initialize, so the device calls a
             // first search needs fall inside the counted stretch.
             CK_OBJECT_HANDLE found[16];
             CK_ULONG count = 0;
             return FirstFailure(
                 {[&] { return t->functions()->C_FindObjectsInit(r->session, nullptr, 0); },
                  [&] { return t->functions()->C_FindObjects(r->session, found, 16, &count); },
                  [&] { return t->functions()->C_FindObjectsFinal(r->session); }});
         }},
        {"Login", false, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             // The case sets login to false because the login is itself the operation; a user
             // already logged in would make it fail with CKR_USER_ALREADY_LOGGED_IN.
             return t->functions()->C_Login(r->session, CKU_USER, DeviceRemovalTest::Pin(kUserPin), 4);
         }},
        {"SetPin", true, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             // The same PIN again: a round that succeeds leaves it as it was.
             return t->functions()->C_SetPIN(r->session, DeviceRemovalTest::Pin(kUserPin), 4,
                                             DeviceRemovalTest::Pin(kUserPin), 4);
         }},
        {"Random", false, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_BYTE random[2048];
             return t->functions()->C_GenerateRandom(r->session, random, sizeof random);
         }},
        {"SignRsaPkcs", true, keySetup(CKO_PRIVATE_KEY), sign(CKM_RSA_PKCS)},
        {"SitoCvt434AvgEvfs", true, keySetup(CKO_PRIVATE_KEY), sign(CKM_SHA256_RSA_PKCS)},
        {"SignInParts", true, keySetup(CKO_PRIVATE_KEY),
         [](DeviceRemovalTest *t, ROUND *r) {
             // Signing in parts needs a mechanism that hashes as well; CKM_RSA_PKCS alone takes
             // its data in a single part.
             CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, nullptr, 0};
             CK_FUNCTION_LIST_PTR p11 = t->functions();
             return FirstFailure({[&] { return p11->C_SignInit(r->session, &mechanism, r->object); },
                                  [&] { return p11->C_SignUpdate(r->session, kData, sizeof kData); },
                                  [&] {
                                      return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                                          return p11->C_SignFinal(r->session, out, length);
                                      });
                                  }});
         }},
        {"Sm1", false,
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
             CK_KEY_TYPE sm1 = CKK_SM1;
             CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                          {CKA_KEY_TYPE, &sm1, sizeof sm1},
                                          {CKA_VALUE, kSm1Value, sizeof kSm1Value}};
             // The template has no CKA_TOKEN, so the key is a session object and ends with its
             // session. Each round, and each repeat after the token is back, has to create it
             // again.
             ASSERT_CKR(CKR_OK, t->functions()->C_CreateObject(r->session, attributes, 3, &r->object));
         },
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_FUNCTION_LIST_PTR p11 = t->functions();
             CK_BYTE iv[16] = {};
             CK_MECHANISM cbc = {CKM_SM1_CBC, iv, sizeof iv};
             // Two cipher blocks of 16 bytes, because CBC without padding accepts only whole
             // blocks.
             CK_BYTE block[32] = {1, 2, 3};
             return FirstFailure({[&] { return p11->C_EncryptInit(r->session, &cbc, r->object); },
                                  [&] {
                                      return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                                          return p11->C_Encrypt(r->session, block, sizeof block, out, length);
                                      });
                                  },
                                  [&] { return p11->C_DecryptInit(r->session, &cbc, r->object); },
                                  [&] {
                                      // Decrypts the same bytes that were encrypted, not the
                                      // ciphertext. The output is never compared; only the return
                                      // codes count here.
                                      CK_ULONG length = sizeof block;
                                      CK_BYTE part[32];
                                      CK_RV rv = p11->C_DecryptUpdate(r->session, block, sizeof block, part,
                                                                      &length);
                                      if (rv != CKR_OK) return rv;
                                      // C_DecryptUpdate has overwritten length with the number of
                                      // bytes it produced, so it is set back to the size of the
                                      // buffer.
                                      length = sizeof part;
                                      return p11->C_DecryptFinal(r->session, part, &length);
                                  }});
         }},
        {"Sm3", false, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_FUNCTION_LIST_PTR p11 = t->functions();
             // Used twice: once for a digest in one call and once for a digest in parts. C_Digest
             // ends the first operation, which lets the second C_DigestInit start.
             CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
             return FirstFailure({[&] { return p11->C_DigestInit(r->session, &sm3); },
                                  [&] {
                                      return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                                          return p11->C_Digest(r->session, kData, sizeof kData, out, length);
                                      });
                                  },
                                  [&] { return p11->C_DigestInit(r->session, &sm3); },
                                  [&] { return p11->C_DigestUpdate(r->session, kData, sizeof kData); },
                                  [&] {
                                      return TwoStep([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                                          return p11->C_DigestFinal(r->session, out, length);
                                      });
                                  }});
         }},
        {"CreateDataObject", true, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_OBJECT_CLASS data = CKO_DATA;
             // Each completed round leaves one more data object on the token, and
             // DestroyDataObject depends on that supply.
             CK_BYTE value[] = "a value written to the token";
             CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &data, sizeof data},
                                          {CKA_TOKEN, &kYes, 1},
                                          {CKA_LABEL, const_cast<char *>("written"), 7},
                                          {CKA_VALUE, value, sizeof value}};
             CK_OBJECT_HANDLE made = 0;
             return t->functions()->C_CreateObject(r->session, attributes, 4, &made);
         }},
        {"SetDataObject", true, keySetup(CKO_DATA),
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char *>("relabelled"), 10};
             // The length is that of the text without its closing zero: "relabelled" has 10
             // letters.
             return t->functions()->C_SetAttributeValue(r->session, r->object, &label, 1);
         }},
        {"DestroyDataObject", true, keySetup(CKO_DATA),
         [](DeviceRemovalTest *t, ROUND *r) {
             // Each completed destruction uses up a data object, and SetUp made only one. The
             // rounds live off the objects CreateDataObject left, so this case has to come after
             // that one.
             return t->functions()->C_DestroyObject(r->session, r->object);
         }},
        {"CreateCertificate", true,
         [](DeviceRemovalTest *t, ROUND *r) {
             // Read in the setup, so that only the creation is interrupted. The operation offers
             // the token a certificate it already holds.
             r->value = t->Value(r->session, t->FindFirst(r->session, CKO_CERTIFICATE));
         },
         [](DeviceRemovalTest *t, ROUND *r) {
             CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
             CK_CERTIFICATE_TYPE x509 = CKC_X_509;
             CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &certificate, sizeof certificate},
                                          {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                          {CKA_TOKEN, &kYes, 1},
                                          {CKA_VALUE, r->value.data(), r->value.size()}};
             CK_OBJECT_HANDLE made = 0;
             return t->functions()->C_CreateObject(r->session, attributes, 4, &made);
         }},
        // Last: a new key pair in container 1 leaves its certificate behind.
        {"RsaKeyGeneration", true, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             // The handles of the new keys are dropped, as only the return code matters.
             CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
             CK_ULONG bits = 1024;
             CK_ATTRIBUTE publicTemplate = {CKA_MODULUS_BITS, &bits, sizeof bits};
             CK_ATTRIBUTE privateTemplate = {CKA_TOKEN, &kYes, 1};
             CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
             return t->functions()->C_GenerateKeyPair(r->session, &generator, &publicTemplate, 1,
                                                      &privateTemplate, 1, &publicKey, &privateKey);
         }},
        {"Sm2KeyGeneration", true, nullptr,
         [](DeviceRemovalTest *t, ROUND *r) {
             // Placed after the signing cases, whose setup takes the first private key it finds:
             // an SM2 key would not work with their RSA mechanisms.
             CK_MECHANISM generator = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
             CK_BYTE curve[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
             CK_ATTRIBUTE publicTemplate = {CKA_EC_PARAMS, curve, sizeof curve};
             CK_ATTRIBUTE privateTemplate = {CKA_TOKEN, &kYes, 1};
             CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
             return t->functions()->C_GenerateKeyPair(r->session, &generator, &publicTemplate, 1,
                                                      &privateTemplate, 1, &publicKey, &privateKey);
         }},
    };
}

// What an operation interrupted by the removal may answer: success when
// the call that met the removal did not matter to it, else the token gone.
const std::set<CK_RV> kAnswersAfterRemoval = {CKR_OK, CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT,
                                              CKR_SESSION_HANDLE_INVALID};

// An operation that makes three device calls is interrupted in rounds 1, 2 and 3; in round 4 it
// finishes with the token still present, and the loop moves to the next case.
TEST_F(DeviceRemovalTest, RemovalAtEveryDeviceCallOfEachOperation) {
    const std::vector<REMOVAL_CASE> cases = Cases();
    unsigned removalPoints = 0;
    for (const REMOVAL_CASE &c : cases) {
        for (ULONG nth = 1;; nth++) {
            SCOPED_TRACE(std::string(c.name) + ", removed at device call " + std::to_string(nth));
            // Stops a case whose operation keeps meeting the removal, after 399 rounds at most.
            ASSERT_LT(nth, 400u) << "the operation never ended";
            ROUND round;
            Begin(c, &round);
            if (HasFatalFailure()) return;
            // Armed only after Begin, so the count starts with the operation's own first device
            // call.
            device.unplugAtCall(kDevice, nth);
            CK_RV rv = c.operation(this, &round);
            // Disarmed before Present and the checks below, whose own device calls could otherwise
            // reach the count and unplug the token.
            device.unplugAtCall(kDevice, 0);
            if (Present()) {
                // The operation ended before its nth device call.
                EXPECT_CKR(CKR_OK, rv);
                ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
                EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
                break;
            }
            removalPoints++;
            // CKR_OK is accepted because a step may succeed although the token left during it. A
            // later step may then find the session already ended and answer
            // CKR_SESSION_HANDLE_INVALID.
            EXPECT_TRUE(kAnswersAfterRemoval.count(rv)) << test_helpers::CkrName(rv);
            // The session has ended with its token, and nothing of the
            // operation stays active in it.
            CK_SESSION_INFO info;
            EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(round.session, &info));
            CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
            CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
            // These three only rule out CKR_OPERATION_ACTIVE, so it does not matter that
            // round.object is CK_INVALID_HANDLE in cases that set no object.
            EXPECT_NE(p11->C_DigestInit(round.session, &sha256), CKR_OPERATION_ACTIVE);
            EXPECT_NE(p11->C_SignInit(round.session, &rsa, round.object), CKR_OPERATION_ACTIVE);
            EXPECT_NE(p11->C_FindObjectsInit(round.session, nullptr, 0), CKR_OPERATION_ACTIVE);
            // Checked before C_Finalize, so that a handle left open cannot be hidden by the
            // module's final clean-up.
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u) << "a handle of the removed token is open";
            // Plugged in again, the token works: a new session does it all.
            ASSERT_EQ(device.setPresent(kDevice, TRUE), SAR_OK);
            ASSERT_TRUE(Present());
            // The old handle must stay dead when the token returns. This is asked before a new
            // session is opened, so the answer cannot come from a new session that was given the
            // same number.
            EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(round.session, &info));
            ROUND again;
            // C_Initialize is not called again: the module that saw the removal has to recover by
            // itself.
            ASSERT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                  &again.session));
            if (c.login) {
                ASSERT_CKR(CKR_OK, p11->C_Login(again.session, CKU_USER, Pin(kUserPin), 4));
            }
            // The object handles of the interrupted round went with its session, so the setup
            // looks up or creates its objects anew.
            if (c.setup) c.setup(this, &again);
            // Full success is required, so a write cut short must not leave the token in a state
            // that blocks the same operation.
            EXPECT_CKR(CKR_OK, c.operation(this, &again));
            ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
        }
    }
    std::cout << "removal: " << removalPoints << " removal points in " << cases.size() << " operations\n";
    // Guards against a test that passes without interrupting anything: if the removal never
    // struck, each case would end in its first round and removalPoints would stay 0.
    EXPECT_GT(removalPoints, cases.size());
}

}  // namespace
