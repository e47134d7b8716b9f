// What the cryptographic calls answer, one case per row: arguments the entry
// point refuses end the operation in progress, a one-shot call after an
// update of the same operation is refused and ends it, every init names a
// fault of its key with one code, CKM_RSA_PKCS refuses data it cannot sign
// before the device is asked, and a mechanism that takes no parameter
// refuses one. After each case an init of the same kind tells whether the
// operation is still in progress, and no device handle stays open once it
// has ended.
#include <functional>
#include <ostream>

#include "sm2_fixture.h"

namespace {

// DECRYPT has no return of its own in the switches of Init and RefusedCall: it breaks out to the
// statement after them, so a value added here without a branch there would run as a decryption.
enum OPERATION { DIGEST, SIGN, VERIFY, VERIFY_RECOVER, ENCRYPT, DECRYPT };

// The keys of the cases: container 1's RSA-1024 pair, container 2's SM2
// pair and its certificate, SM1 keys made by the test (one without usage
// attributes, one that may not encrypt, one that may not decrypt) and a
// handle that names no object.
enum KEY {
    // Rows name their keys by these values because the table is built before a fixture exists;
    // Key() turns them into handles once SetUp has found or made the objects. NO_KEY goes with the
    // digest rows, whose init takes no key.
    NO_KEY,
    RSA_PRIVATE,
    RSA_PUBLIC,
    SM2_PRIVATE,
    SM2_PUBLIC,
    CERTIFICATE,
    SM1_KEY,
    SM1_NO_ENCRYPT,
    SM1_NO_DECRYPT,
    UNKNOWN_HANDLE,
};

// It serves as an object handle through Key(UNKNOWN_HANDLE) and also as a session handle in
// RefusedArgumentsOfNoSession, so it must match neither a live object nor an open session.
const CK_OBJECT_HANDLE kUnknownHandle = 999;
// Sixteen bytes, the length of an SM1 key.
const std::string kSm1Value = "0123456789abcdef";
// Sixteen bytes, one cipher block. ParameterCases cuts it to its first 8 bytes to get an IV that
// must be refused.
const std::string kIv = "initial vector!!";
// Eleven bytes whose content does not matter to the mechanisms that refuse a parameter.
// CKM_SM2_SM3 accepts the same bytes as its user id.
const std::string kParameter = "a parameter";

// Declared ahead because the two types need each other: a case's calls take the fixture by
// reference, and the fixture is parameterized by the case.
class OperationCodesTest;

struct OPERATION_CASE {
    // It becomes the last part of the test's name, so it must be unique among all the groups and
    // hold only letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // An init of the kind that succeeds once no operation of the kind is in
    // progress: what tells, after the case's calls, whether one is.
    OPERATION operation;
    // The mechanism of the succeeding init, which is run without a parameter, or with kIv for
    // CKM_SM1_CBC, even when the case's own calls pass something else.
    CK_MECHANISM_TYPE mechanism;
    // A key that the init accepts. In the KeyCase rows it is the good key, while the faulty one is
    // known only to the calls.
    KEY key;
    // The case's calls; the result of the last one is the case's answer.
    std::function<CK_RV(OperationCodesTest &)> calls;
    // Compared with the result of the calls as a whole; the steps before the last one carry their
    // own expectations inside the calls.
    CK_RV expected;
    // Whether the operation is in progress after the calls.
    bool goesOn;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the structure.
void PrintTo(const OPERATION_CASE &c, std::ostream *os) {
    *os << c.name;
}

// The fixture holds the keys, buffers and helpers that the rows work with. The rows are lambdas
// outside the class, so what they touch has to be public, and the using declarations re-export the
// inherited members for them. Each test gets a new fixture, so buffers and lengths start afresh
// for every row.
class OperationCodesTest : public Sm2TokenTest, public testing::WithParamInterface<OPERATION_CASE> {
public:
    using ModuleTest::device;
    using ModuleTest::p11;
    using Sm2TokenTest::session;

    // The handles are valid only after SetUp. UNKNOWN_HANDLE leaves the switch for the final
    // return, which also gives the function a result on every path.
    CK_OBJECT_HANDLE Key(KEY key) const {
        switch (key) {
            case RSA_PRIVATE:
                return rsaPrivate;
            case RSA_PUBLIC:
                return rsaPublic;
            case SM2_PRIVATE:
                return sm2Private;
            case SM2_PUBLIC:
                return sm2Public;
            case CERTIFICATE:
                return sm2Certificate;
            case SM1_KEY:
                return sm1Key;
            case SM1_NO_ENCRYPT:
                return sm1NoEncrypt;
            case SM1_NO_DECRYPT:
                return sm1NoDecrypt;
            case NO_KEY:
                return CK_INVALID_HANDLE;
            case UNKNOWN_HANDLE:
                break;
        }
        return kUnknownHandle;
    }

    // The init of the operation with the mechanism, the parameter's bytes
    // (none when empty; the IV for CKM_SM1_CBC) and the key.
    CK_RV Init(OPERATION operation, CK_MECHANISM_TYPE type, KEY key, const std::string &parameter = "") {
        // An empty parameter means "the default", so this helper cannot start CKM_SM1_CBC without
        // an IV. Both arms are const strings, so the reference binds to one of them without a
        // copy.
        const std::string &bytes = parameter.empty() && type == CKM_SM1_CBC ? kIv : parameter;
        // The PKCS#11 structure takes a non-const pointer, hence the cast. An empty string becomes
        // a null pointer with length 0, so the mechanism sees no parameter at all rather than a
        // pointer to an empty one.
        CK_MECHANISM mechanism = {type, bytes.empty() ? nullptr : const_cast<char *>(bytes.data()),
                                  bytes.size()};
        switch (operation) {
            case DIGEST:
                // The key is ignored here, which is why the digest rows can carry NO_KEY.
                return p11->C_DigestInit(session, &mechanism);
            case SIGN:
                return p11->C_SignInit(session, &mechanism, Key(key));
            case VERIFY:
                return p11->C_VerifyInit(session, &mechanism, Key(key));
            case VERIFY_RECOVER:
                return p11->C_VerifyRecoverInit(session, &mechanism, Key(key));
            case ENCRYPT:
                return p11->C_EncryptInit(session, &mechanism, Key(key));
            case DECRYPT:
                break;
        }
        return p11->C_DecryptInit(session, &mechanism, Key(key));
    }

    // A call on the operation whose arguments the entry point refuses.
    CK_RV RefusedCall(OPERATION operation) {
        // VerifyRecover is handed a real length word so that its null signature is the one thing
        // wrong with the call. The other branches are refused for a missing length word or, for
        // VerifyFinal, a null signature said to be 4 bytes long.
        CK_ULONG length = 0;
        switch (operation) {
            case DIGEST:
                return p11->C_DigestFinal(session, nullptr, nullptr);
            case SIGN:
                return p11->C_SignFinal(session, nullptr, nullptr);
            case VERIFY:
                return p11->C_VerifyFinal(session, nullptr, 4);
            case VERIFY_RECOVER:
                return p11->C_VerifyRecover(session, nullptr, 4, nullptr, &length);
            case ENCRYPT:
                return p11->C_EncryptFinal(session, nullptr, nullptr);
            case DECRYPT:
                break;
        }
        return p11->C_DecryptFinal(session, nullptr, nullptr);
    }

    // Sets a boolean attribute of the key.
    CK_RV SetBool(KEY key, CK_ATTRIBUTE_TYPE type, bool value) {
        // The attribute points at this local byte, which only has to live until the call returns.
        CK_BBOOL byte = value ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE attribute = {type, &byte, 1};
        return p11->C_SetAttributeValue(session, Key(key), &attribute, 1);
    }

    // The init with the key's usage attribute false, which is set back to
    // true afterwards.
    CK_RV InitWithout(CK_ATTRIBUTE_TYPE usage, OPERATION operation, CK_MECHANISM_TYPE type, KEY key) {
        // The expectations are non-fatal, so the function goes on to the restoring step even if
        // this one fails. The order matters: the test later runs the case's init with the same
        // key, and that would be refused if the attribute were still false.
        EXPECT_CKR(CKR_OK, SetBool(key, usage, false));
        CK_RV rv = Init(operation, type, key);
        EXPECT_CKR(CKR_OK, SetBool(key, usage, true));
        return rv;
    }

    // The init of the case, which must succeed, then `call`.
    CK_RV Started(const std::function<CK_RV()> &call) {
        // The operation, mechanism and key come from the running test's parameter, so a row's
        // calls cannot start a different operation through this helper than the one the test
        // checks afterwards.
        const OPERATION_CASE &c = GetParam();
        CK_RV rv = Init(c.operation, c.mechanism, c.key);
        EXPECT_CKR(CKR_OK, rv) << "the case's init";
        // When the init fails, its code is returned and the call is skipped, so the call is never
        // judged against an operation that was not started.
        return rv == CKR_OK ? call() : rv;
    }

    // The case's init and a signature of `length` bytes (none: null data)
    // into a buffer long enough, which the device must not be asked for
    // unless the signature is made.
    CK_RV SignOf(size_t length, bool lengthQuery = false) {
        // The string outlives the call made in the lambda below, because Started runs it before
        // returning.
        std::string data(length, 'd');
        // The two counters are added up so that one check serves RSA and SM2 keys alike. The
        // difference from the later reading is what counts, so signatures made earlier do not
        // disturb it.
        ULONG before = device.callCount("SKF_RSASignData") + device.callCount("SKF_ECCSignData");
        CK_RV rv = Started([&] {
            CK_BYTE_PTR bytes = length == 0 ? nullptr : Bytes(data);
            // A null signature pointer makes the call a length query. Otherwise signatureLength
            // says 256, which is more than the 128 bytes of an RSA-1024 signature or the 64 of an
            // SM2 one.
            return p11->C_Sign(session, bytes, length, lengthQuery ? nullptr : signature, &signatureLength);
        });
        ULONG after = device.callCount("SKF_RSASignData") + device.callCount("SKF_ECCSignData");
        // A successful signature is left out, since there the device has to be asked. For
        // sign(118) the counters must be equal: the length is refused without a device call.
        if (rv != CKR_OK || lengthQuery) {
            EXPECT_EQ(after, before) << "the device was asked";
        }
        return rv;
    }

    // The cast drops const because the PKCS#11 functions take plain byte pointers. The pointer is
    // good only while the string lives: with a literal, as in Bytes("abc"), the temporary lasts to
    // the end of the full expression, which covers the call but not a pointer kept for later.
    static CK_BYTE_PTR Bytes(const std::string &text) {
        return reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(text.data()));
    }

    // A second session, used to show that a refused call there leaves the operation of the first
    // one alone.
    CK_SESSION_HANDLE other = CK_INVALID_HANDLE;
    // Exactly 32 bytes, two SM1 blocks. The update cases pass its first 16 bytes and the one-shot
    // calls pass all of it.
    std::string data32 = "thirty-two bytes of plain text!!";
    CK_BYTE out[256] = {0};
    // An in/out value: the room in the buffer before a call, the length of the result after it. A
    // row that needs the full 256 in a later call must give the earlier call a length of its own.
    CK_ULONG outLength = sizeof out;
    CK_BYTE signature[256] = {0};
    CK_ULONG signatureLength = sizeof signature;

protected:
    // The base class comes first because it provides the session that the calls below use. A fatal
    // failure there returns only from the base's function, so it has to be checked here before
    // going on.
    void SetUp() override {
        Sm2TokenTest::SetUp();
        if (HasFatalFailure()) return;
        other = Open(CKF_RW_SESSION);
        rsaPrivate = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1");
        rsaPublic = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_1");
        sm1Key = MakeSm1Key(nullptr);
        // Both attributes point at this one byte, so it has to stay in scope until the two keys
        // are made.
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE noEncrypt = {CKA_ENCRYPT, &no, 1}, noDecrypt = {CKA_DECRYPT, &no, 1};
        sm1NoEncrypt = MakeSm1Key(&noEncrypt);
        sm1NoDecrypt = MakeSm1Key(&noDecrypt);
    }

private:
    // Makes an SM1 key from kSm1Value, with one usage attribute added or, for null, with none, so
    // that the key gets the module's defaults. If creation fails the expectation reports it and
    // the handle stays CK_INVALID_HANDLE.
    CK_OBJECT_HANDLE MakeSm1Key(CK_ATTRIBUTE *usage) {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE sm1 = CKK_SM1;
        // The fourth entry is a placeholder when no usage is given; the count of 3 passed below
        // then keeps it out of the call.
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                     {CKA_KEY_TYPE, &sm1, sizeof sm1},
                                     {CKA_VALUE, const_cast<char *>(kSm1Value.data()), kSm1Value.size()},
                                     usage != nullptr ? *usage : CK_ATTRIBUTE{}};
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_OK, p11->C_CreateObject(session, attributes, usage != nullptr ? 4 : 3, &key));
        return key;
    }

    CK_OBJECT_HANDLE rsaPrivate = CK_INVALID_HANDLE, rsaPublic = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE sm1Key = CK_INVALID_HANDLE, sm1NoEncrypt = CK_INVALID_HANDLE,
                     sm1NoDecrypt = CK_INVALID_HANDLE;
};

using T = OperationCodesTest;

// A call whose arguments the entry point refuses, after the case's init.
OPERATION_CASE Refused(const char *name, OPERATION operation, CK_MECHANISM_TYPE type, KEY key,
                       const std::function<CK_RV(T &)> &call, bool goesOn = false) {
    // Only the call differs between these rows: the init before it and the expected code are the
    // same for all. The call is captured by value because the row outlives this function's
    // arguments. goesOn is true for the rows whose call goes to another session handle.
    return {name,
            operation,
            type,
            key,
            [call](T &t) { return t.Started([&] { return call(t); }); },
            CKR_ARGUMENTS_BAD,
            goesOn};
}

// A call whose arguments the entry point refuses ends the operation.
std::vector<OPERATION_CASE> RefusedArgumentCases() {
    // Each row leaves out one thing, a length word or a pointer whose length is not zero, and
    // keeps its other arguments usable, so the code can be traced to that one omission. The last
    // two rows are the exception in where they are sent, not in what they omit.
    return {
        Refused("DigestWithoutALengthWord", DIGEST, CKM_SM3, NO_KEY,
                [](T &t) { return t.p11->C_Digest(t.session, t.Bytes("abc"), 3, t.out, nullptr); }),
        Refused("DigestUpdateWithoutItsPart", DIGEST, CKM_SHA256, NO_KEY,
                [](T &t) { return t.p11->C_DigestUpdate(t.session, nullptr, 4); }),
        Refused("DigestFinalWithoutALengthWord", DIGEST, CKM_SM3, NO_KEY,
                [](T &t) { return t.p11->C_DigestFinal(t.session, t.out, nullptr); }),
        Refused("SignWithoutALengthWord", SIGN, CKM_RSA_PKCS, RSA_PRIVATE,
                [](T &t) { return t.p11->C_Sign(t.session, t.Bytes("abc"), 3, t.signature, nullptr); }),
        Refused("SignUpdateWithoutItsPart", SIGN, CKM_SHA256_RSA_PKCS, RSA_PRIVATE,
                [](T &t) { return t.p11->C_SignUpdate(t.session, nullptr, 4); }),
        Refused("SignFinalWithoutALengthWord", SIGN, CKM_SM2_SM3, SM2_PRIVATE,
                [](T &t) { return t.p11->C_SignFinal(t.session, t.signature, nullptr); }),
        Refused("VerifyWithoutItsSignature", VERIFY, CKM_RSA_PKCS, RSA_PUBLIC,
                [](T &t) { return t.p11->C_Verify(t.session, t.Bytes("abc"), 3, nullptr, 128); }),
        Refused("VerifyUpdateWithoutItsPart", VERIFY, CKM_SHA256_RSA_PKCS, RSA_PUBLIC,
                [](T &t) { return t.p11->C_VerifyUpdate(t.session, nullptr, 4); }),
        Refused("VerifyFinalWithoutItsSignature", VERIFY, CKM_SM2_SM3, SM2_PUBLIC,
                [](T &t) { return t.p11->C_VerifyFinal(t.session, nullptr, 64); }),
        Refused("VerifyRecoverWithoutALengthWord", VERIFY_RECOVER, CKM_RSA_PKCS, RSA_PUBLIC,
                [](T &t) { return t.p11->C_VerifyRecover(t.session, t.signature, 128, t.out, nullptr); }),
        Refused("Sm1EncryptWithoutALengthWord", ENCRYPT, CKM_SM1_ECB, SM1_KEY,
                [](T &t) { return t.p11->C_Encrypt(t.session, t.Bytes(t.data32), 32, t.out, nullptr); }),
        Refused("RsaEncryptWithoutALengthWord", ENCRYPT, CKM_RSA_PKCS, RSA_PUBLIC,
                [](T &t) { return t.p11->C_Encrypt(t.session, t.Bytes("abc"), 3, t.out, nullptr); }),
        Refused(
            "EncryptUpdateWithoutALengthWord", ENCRYPT, CKM_SM1_CBC, SM1_KEY,
            [](T &t) { return t.p11->C_EncryptUpdate(t.session, t.Bytes(t.data32), 16, t.out, nullptr); }),
        Refused("EncryptFinalWithoutALengthWord", ENCRYPT, CKM_SM1_ECB, SM1_KEY,
                [](T &t) { return t.p11->C_EncryptFinal(t.session, t.out, nullptr); }),
        Refused("DecryptWithoutItsData", DECRYPT, CKM_SM1_ECB, SM1_KEY,
                [](T &t) { return t.p11->C_Decrypt(t.session, nullptr, 32, t.out, &t.outLength); }),
        Refused(
            "DecryptUpdateWithoutALengthWord", DECRYPT, CKM_SM1_CBC, SM1_KEY,
            [](T &t) { return t.p11->C_DecryptUpdate(t.session, t.Bytes(t.data32), 16, t.out, nullptr); }),
        Refused("DecryptFinalWithoutALengthWord", DECRYPT, CKM_SM1_ECB, SM1_KEY,
                [](T &t) { return t.p11->C_DecryptFinal(t.session, t.out, nullptr); }),
        // The arguments are checked first; a refusal in another session, or
        // for a handle that names no session, leaves this one's operation.
        Refused(
            "RefusedArgumentsOfAnotherSession", SIGN, CKM_RSA_PKCS, RSA_PRIVATE,
            [](T &t) { return t.p11->C_Sign(t.other, t.Bytes("abc"), 3, t.signature, nullptr); }, true),
        Refused(
            "RefusedArgumentsOfNoSession", DIGEST, CKM_SM3, NO_KEY,
            [](T &t) { return t.p11->C_DigestFinal(kUnknownHandle, t.out, nullptr); }, true),
    };
}

// A one-shot call after an update of the same operation is refused and ends
// it; a length query is no update, and neither is a call refused for its
// short buffer.
std::vector<OPERATION_CASE> OneShotAfterUpdateCases() {
    // A lambda that makes the row's lambda. The flag is captured by value in the inner one, which
    // runs long after this function has returned, while the innermost uses references because
    // Started calls it at once.
    auto digestAfter = [](bool query) {
        return [query](T &t) {
            return t.Started([&] {
                EXPECT_CKR(CKR_OK, t.p11->C_DigestUpdate(t.session, t.Bytes("ab"), 2));
                return t.p11->C_Digest(t.session, t.Bytes("c"), 1, query ? nullptr : t.out, &t.outLength);
            });
        };
    };
    // One lambda serves the RSA and SM2 rows, since Started takes mechanism and key from the row.
    auto signAfterUpdate = [](T &t) {
        return t.Started([&] {
            EXPECT_CKR(CKR_OK, t.p11->C_SignUpdate(t.session, t.Bytes("ab"), 2));
            return t.p11->C_Sign(t.session, t.Bytes("c"), 1, t.signature, &t.signatureLength);
        });
    };
    // The signature is 64 zero bytes, which fits neither the data nor, by its length, an RSA-1024
    // key. The rows still expect CKR_OPERATION_ACTIVE, so the refusal has to come before the
    // signature is looked at.
    auto verifyAfterUpdate = [](T &t) {
        return t.Started([&] {
            EXPECT_CKR(CKR_OK, t.p11->C_VerifyUpdate(t.session, t.Bytes("ab"), 2));
            return t.p11->C_Verify(t.session, t.Bytes("c"), 1, t.signature, 64);
        });
    };
    auto cipherAfterUpdate = [](bool encrypt) {
        return [encrypt](T &t) {
            return t.Started([&] {
                // The encrypting and decrypting entry points share their signatures, so the flag
                // can pick a pair of pointers and the steps below stay the same.
                auto update = encrypt ? t.p11->C_EncryptUpdate : t.p11->C_DecryptUpdate;
                auto oneShot = encrypt ? t.p11->C_Encrypt : t.p11->C_Decrypt;
                // The update gets a copy of the length, because it writes back how much it
                // produced. The one-shot call thus still sees 256 bytes of room and cannot be
                // refused for a short buffer instead.
                CK_ULONG length = t.outLength;
                EXPECT_CKR(CKR_OK, update(t.session, t.Bytes(t.data32), 16, t.out, &length));
                return oneShot(t.session, t.Bytes(t.data32), 32, t.out, &t.outLength);
            });
        };
    };
    // The first rows expect the refusal; the later ones are the counterpart, where the step before
    // the last call does not count as an update, or where the final call properly follows one.
    return {
        {"DigestAfterAnUpdate", DIGEST, CKM_SM3, NO_KEY, digestAfter(false), CKR_OPERATION_ACTIVE, false},
        {"DigestLengthQueryAfterAnUpdate", DIGEST, CKM_SHA_1, NO_KEY, digestAfter(true), CKR_OPERATION_ACTIVE,
         false},
        {"RsaHashSignAfterAnUpdate", SIGN, CKM_SHA256_RSA_PKCS, RSA_PRIVATE, signAfterUpdate,
         CKR_OPERATION_ACTIVE, false},
        {"Sm2Sm3SignAfterAnUpdate", SIGN, CKM_SM2_SM3, SM2_PRIVATE, signAfterUpdate, CKR_OPERATION_ACTIVE,
         false},
        {"RsaHashVerifyAfterAnUpdate", VERIFY, CKM_SHA1_RSA_PKCS, RSA_PUBLIC, verifyAfterUpdate,
         CKR_OPERATION_ACTIVE, false},
        {"Sm2Sm3VerifyAfterAnUpdate", VERIFY, CKM_SM2_SM3, SM2_PUBLIC, verifyAfterUpdate,
         CKR_OPERATION_ACTIVE, false},
        {"Sm1EncryptAfterAnUpdate", ENCRYPT, CKM_SM1_ECB, SM1_KEY, cipherAfterUpdate(true),
         CKR_OPERATION_ACTIVE, false},
        {"Sm1DecryptAfterAnUpdate", DECRYPT, CKM_SM1_CBC, SM1_KEY, cipherAfterUpdate(false),
         CKR_OPERATION_ACTIVE, false},
        {"DigestAfterItsLengthQuery", DIGEST, CKM_SM3, NO_KEY,
         [](T &t) {
             return t.Started([&] {
                 CK_ULONG length = 0;
                 EXPECT_CKR(CKR_OK, t.p11->C_Digest(t.session, t.Bytes("abc"), 3, nullptr, &length));
                 // An SM3 digest is 32 bytes. The value is then passed on as the buffer's size, so
                 // the second call also shows that the length reported is enough.
                 EXPECT_EQ(length, 32u);
                 return t.p11->C_Digest(t.session, t.Bytes("abc"), 3, t.out, &length);
             });
         },
         CKR_OK, false},
        {"EncryptAfterAnUpdateLengthQuery", ENCRYPT, CKM_SM1_ECB, SM1_KEY,
         [](T &t) {
             return t.Started([&] {
                 // The null output buffer makes the update a query, so this starting value is not
                 // taken as a size.
                 CK_ULONG length = 0;
                 EXPECT_CKR(CKR_OK,
                            t.p11->C_EncryptUpdate(t.session, t.Bytes(t.data32), 16, nullptr, &length));
                 return t.p11->C_Encrypt(t.session, t.Bytes(t.data32), 32, t.out, &t.outLength);
             });
         },
         CKR_OK, false},
        {"EncryptAfterAnUpdateBufferTooShort", ENCRYPT, CKM_SM1_ECB, SM1_KEY,
         [](T &t) {
             return t.Started([&] {
                 // Eight bytes cannot hold the 16 that one encrypted block needs, so the update is
                 // refused as too short and must leave the operation as if it had not been called.
                 CK_ULONG length = 8;
                 EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
                            t.p11->C_EncryptUpdate(t.session, t.Bytes(t.data32), 16, t.out, &length));
                 // The whole 32 bytes are given again, including the first block, since the
                 // refused update took in none of it.
                 return t.p11->C_Encrypt(t.session, t.Bytes(t.data32), 32, t.out, &t.outLength);
             });
         },
         CKR_OK, false},
        {"SignFinalAfterAnUpdate", SIGN, CKM_SHA256_RSA_PKCS, RSA_PRIVATE,
         [](T &t) {
             // The regular way to finish after an update, as a check that only the one-shot call
             // is refused.
             return t.Started([&] {
                 EXPECT_CKR(CKR_OK, t.p11->C_SignUpdate(t.session, t.Bytes("ab"), 2));
                 return t.p11->C_SignFinal(t.session, t.signature, &t.signatureLength);
             });
         },
         CKR_OK, false},
    };
}

// An init refused for its key, with a succeeding init (the case's) after it.
OPERATION_CASE KeyCase(const char *name, OPERATION operation, CK_MECHANISM_TYPE type, KEY key, CK_RV expected,
                       KEY goodKey) {
    // The row is registered with goodKey while the calls use key, so the test can tell that the
    // refused init started nothing. An expected CKR_OK means the calls themselves start the
    // operation and leave it in progress, hence goesOn.
    return {name,     operation,         type, goodKey, [=](T &t) { return t.Init(operation, type, key); },
            expected, expected == CKR_OK};
}

OPERATION_CASE WithoutUsage(const char *name, CK_ATTRIBUTE_TYPE usage, OPERATION operation,
                            CK_MECHANISM_TYPE type, KEY key) {
    // The same key serves as the faulty and the good one, because InitWithout restores the
    // attribute before the test's own init uses it.
    return {name,
            operation,
            type,
            key,
            [=](T &t) { return t.InitWithout(usage, operation, type, key); },
            CKR_KEY_FUNCTION_NOT_PERMITTED,
            false};
}

// One code per fault of an init's key.
std::vector<OPERATION_CASE> KeyCases() {
    // Short names to keep the rows on one line: no such object, and an object of the wrong type or
    // class. A public key given to a signature and a certificate given to a decryption both count
    // as the second.
    const CK_RV handle = CKR_KEY_HANDLE_INVALID, type = CKR_KEY_TYPE_INCONSISTENT;
    return {
        KeyCase("RsaSignUnknownKey", SIGN, CKM_RSA_PKCS, UNKNOWN_HANDLE, handle, RSA_PRIVATE),
        KeyCase("RsaHashSignUnknownKey", SIGN, CKM_SHA256_RSA_PKCS, UNKNOWN_HANDLE, handle, RSA_PRIVATE),
        KeyCase("Sm2SignUnknownKey", SIGN, CKM_SM2, UNKNOWN_HANDLE, handle, SM2_PRIVATE),
        KeyCase("Sm2Sm3SignUnknownKey", SIGN, CKM_SM2_SM3, UNKNOWN_HANDLE, handle, SM2_PRIVATE),
        KeyCase("RsaVerifyUnknownKey", VERIFY, CKM_RSA_PKCS, UNKNOWN_HANDLE, handle, RSA_PUBLIC),
        KeyCase("Sm2VerifyUnknownKey", VERIFY, CKM_SM2, UNKNOWN_HANDLE, handle, SM2_PUBLIC),
        KeyCase("VerifyRecoverUnknownKey", VERIFY_RECOVER, CKM_RSA_PKCS, UNKNOWN_HANDLE, handle, RSA_PUBLIC),
        KeyCase("RsaEncryptUnknownKey", ENCRYPT, CKM_RSA_PKCS, UNKNOWN_HANDLE, handle, RSA_PUBLIC),
        KeyCase("Sm1EncryptUnknownKey", ENCRYPT, CKM_SM1_ECB, UNKNOWN_HANDLE, handle, SM1_KEY),
        KeyCase("Sm1DecryptUnknownKey", DECRYPT, CKM_SM1_CBC, UNKNOWN_HANDLE, handle, SM1_KEY),
        KeyCase("RsaSignWithAnSm2Key", SIGN, CKM_RSA_PKCS, SM2_PRIVATE, type, RSA_PRIVATE),
        KeyCase("RsaHashSignWithAPublicKey", SIGN, CKM_SHA256_RSA_PKCS, RSA_PUBLIC, type, RSA_PRIVATE),
        KeyCase("Sm2SignWithAnRsaKey", SIGN, CKM_SM2, RSA_PRIVATE, type, SM2_PRIVATE),
        KeyCase("Sm2VerifyWithAnRsaKey", VERIFY, CKM_SM2_SM3, RSA_PUBLIC, type, SM2_PUBLIC),
        KeyCase("RsaVerifyWithAnSm2Key", VERIFY, CKM_RSA_PKCS, SM2_PUBLIC, type, RSA_PUBLIC),
        KeyCase("RsaEncryptWithAnSm1Key", ENCRYPT, CKM_RSA_PKCS, SM1_KEY, type, RSA_PUBLIC),
        KeyCase("Sm1EncryptWithAnRsaKey", ENCRYPT, CKM_SM1_ECB, RSA_PUBLIC, type, SM1_KEY),
        KeyCase("Sm1DecryptWithACertificate", DECRYPT, CKM_SM1_ECB, CERTIFICATE, type, SM1_KEY),
        KeyCase("Sm1EncryptWithoutCkaEncrypt", ENCRYPT, CKM_SM1_ECB, SM1_NO_ENCRYPT,
                CKR_KEY_FUNCTION_NOT_PERMITTED, SM1_KEY),
        KeyCase("Sm1CbcEncryptWithoutCkaEncrypt", ENCRYPT, CKM_SM1_CBC, SM1_NO_ENCRYPT,
                CKR_KEY_FUNCTION_NOT_PERMITTED, SM1_KEY),
        KeyCase("Sm1DecryptWithoutCkaDecrypt", DECRYPT, CKM_SM1_ECB, SM1_NO_DECRYPT,
                CKR_KEY_FUNCTION_NOT_PERMITTED, SM1_KEY),
        // A key's other use stays; a key made without either does both.
        KeyCase("Sm1DecryptWithoutCkaEncrypt", DECRYPT, CKM_SM1_ECB, SM1_NO_ENCRYPT, CKR_OK, SM1_NO_ENCRYPT),
        KeyCase("Sm1EncryptWithoutCkaDecrypt", ENCRYPT, CKM_SM1_CBC, SM1_NO_DECRYPT, CKR_OK, SM1_NO_DECRYPT),
        KeyCase("Sm1EncryptWithoutUsageAttributes", ENCRYPT, CKM_SM1_ECB, SM1_KEY, CKR_OK, SM1_KEY),
        KeyCase("Sm1DecryptWithoutUsageAttributes", DECRYPT, CKM_SM1_ECB, SM1_KEY, CKR_OK, SM1_KEY),
        WithoutUsage("RsaSignWithoutCkaSign", CKA_SIGN, SIGN, CKM_RSA_PKCS, RSA_PRIVATE),
        WithoutUsage("RsaHashSignWithoutCkaSign", CKA_SIGN, SIGN, CKM_SHA1_RSA_PKCS, RSA_PRIVATE),
        WithoutUsage("Sm2SignWithoutCkaSign", CKA_SIGN, SIGN, CKM_SM2_SM3, SM2_PRIVATE),
        WithoutUsage("RsaVerifyWithoutCkaVerify", CKA_VERIFY, VERIFY, CKM_SHA512_RSA_PKCS, RSA_PUBLIC),
        WithoutUsage("Sm2VerifyWithoutCkaVerify", CKA_VERIFY, VERIFY, CKM_SM2, SM2_PUBLIC),
        WithoutUsage("VerifyRecoverWithoutCkaVerifyRecover", CKA_VERIFY_RECOVER, VERIFY_RECOVER, CKM_RSA_PKCS,
                     RSA_PUBLIC),
        WithoutUsage("RsaEncryptWithoutCkaEncrypt", CKA_ENCRYPT, ENCRYPT, CKM_RSA_PKCS, RSA_PUBLIC),
    };
}

// CKM_RSA_PKCS signs 1 to 117 bytes with a 1024-bit key, and refuses other
// data before the device is asked; the hashing mechanisms take any data.
std::vector<OPERATION_CASE> DataLengthCases() {
    // The two values are captured by copy, since the row's lambda runs after this function has
    // returned.
    auto sign = [](size_t length, bool query = false) {
        return [=](T &t) { return t.SignOf(length, query); };
    };
    // The limit follows from PKCS #1 v1.5 padding, which takes at least 11 bytes: a 1024-bit key
    // has a 128-byte block, and 128 - 11 = 117. So 117 bytes are signed and 118 refused. A length
    // query for data that cannot be signed is refused too and ends the operation, unlike a query
    // that succeeds.
    return {
        {"RsaSignOfNoData", SIGN, CKM_RSA_PKCS, RSA_PRIVATE, sign(0), CKR_DATA_LEN_RANGE, false},
        {"RsaSignLengthQueryOfNoData", SIGN, CKM_RSA_PKCS, RSA_PRIVATE, sign(0, true), CKR_DATA_LEN_RANGE,
         false},
        {"RsaSignOf118Bytes", SIGN, CKM_RSA_PKCS, RSA_PRIVATE, sign(118), CKR_DATA_LEN_RANGE, false},
        {"RsaSignOf117Bytes", SIGN, CKM_RSA_PKCS, RSA_PRIVATE, sign(117), CKR_OK, false},
        {"RsaSignOfOneByte", SIGN, CKM_RSA_PKCS, RSA_PRIVATE, sign(1), CKR_OK, false},
        {"RsaHashSignOfNoData", SIGN, CKM_SHA256_RSA_PKCS, RSA_PRIVATE, sign(0), CKR_OK, false},
        {"Sm2Sm3SignOfNoData", SIGN, CKM_SM2_SM3, SM2_PRIVATE, sign(0), CKR_OK, false},
        {"Sm2SignOfNoData", SIGN, CKM_SM2, SM2_PRIVATE, sign(0), CKR_DATA_LEN_RANGE, false},
        {"RsaEncryptOf118Bytes", ENCRYPT, CKM_RSA_PKCS, RSA_PUBLIC,
         [](T &t) {
             // The same limit holds for encryption with the public key: 118 bytes of data and 11
             // of padding would need 129.
             std::string data(118, 'd');
             return t.Started(
                 [&] { return t.p11->C_Encrypt(t.session, t.Bytes(data), 118, t.out, &t.outLength); });
         },
         CKR_DATA_LEN_RANGE, false},
    };
}

// A mechanism that takes no parameter refuses one at its init, which starts
// nothing.
OPERATION_CASE ParameterCase(const char *name, OPERATION operation, CK_MECHANISM_TYPE type, KEY key,
                             CK_RV expected = CKR_MECHANISM_PARAM_INVALID,
                             const std::string &parameter = kParameter) {
    // The calls pass the parameter but the test's later init does not, so after a refusal that
    // init must succeed with the same mechanism and key. Where the parameter is accepted, the
    // operation is left in progress.
    return {
        name,     operation,         type, key, [=](T &t) { return t.Init(operation, type, key, parameter); },
        expected, expected == CKR_OK};
}

std::vector<OPERATION_CASE> ParameterCases() {
    // The rows without an expected code rely on the default refusal. CKM_SM1_CBC appears with the
    // full 16-byte IV, which it accepts, and with 8 bytes, which it refuses.
    return {
        ParameterCase("RsaSignWithAParameter", SIGN, CKM_RSA_PKCS, RSA_PRIVATE),
        ParameterCase("RsaVerifyWithAParameter", VERIFY, CKM_RSA_PKCS, RSA_PUBLIC),
        ParameterCase("VerifyRecoverWithAParameter", VERIFY_RECOVER, CKM_RSA_PKCS, RSA_PUBLIC),
        ParameterCase("RsaEncryptWithAParameter", ENCRYPT, CKM_RSA_PKCS, RSA_PUBLIC),
        ParameterCase("RsaHashSignWithAParameter", SIGN, CKM_SHA384_RSA_PKCS, RSA_PRIVATE),
        ParameterCase("RsaHashVerifyWithAParameter", VERIFY, CKM_SHA256_RSA_PKCS, RSA_PUBLIC),
        ParameterCase("Sm3WithAParameter", DIGEST, CKM_SM3, NO_KEY),
        ParameterCase("Sha1WithAParameter", DIGEST, CKM_SHA_1, NO_KEY),
        ParameterCase("Sha256WithAParameter", DIGEST, CKM_SHA256, NO_KEY),
        ParameterCase("Sm1EcbEncryptWithAParameter", ENCRYPT, CKM_SM1_ECB, SM1_KEY),
        ParameterCase("Sm1EcbDecryptWithAParameter", DECRYPT, CKM_SM1_ECB, SM1_KEY),
        ParameterCase("Sm2SignWithAParameter", SIGN, CKM_SM2, SM2_PRIVATE),
        ParameterCase("Sm2VerifyWithAParameter", VERIFY, CKM_SM2, SM2_PUBLIC),
        // The parameters that are a mechanism's own.
        ParameterCase("Sm2Sm3SignWithAUserId", SIGN, CKM_SM2_SM3, SM2_PRIVATE, CKR_OK),
        ParameterCase("Sm2Sm3VerifyWithAUserId", VERIFY, CKM_SM2_SM3, SM2_PUBLIC, CKR_OK),
        ParameterCase("Sm1CbcWithAnIv", ENCRYPT, CKM_SM1_CBC, SM1_KEY, CKR_OK, kIv),
        ParameterCase("Sm1CbcWithAShortIv", DECRYPT, CKM_SM1_CBC, SM1_KEY, CKR_MECHANISM_PARAM_INVALID,
                      kIv.substr(0, 8)),
    };
}

// Runs while GoogleTest sets up the parameterized tests, before a fixture or a session exists. The
// groups may therefore only build rows, not call the module.
std::vector<OPERATION_CASE> AllCases() {
    std::vector<OPERATION_CASE> cases;
    // The list holds the functions themselves, which share one type. Each is called once, and the
    // vector it returns lives until the inner loop ends.
    for (auto group :
         {RefusedArgumentCases, OneShotAfterUpdateCases, KeyCases, DataLengthCases, ParameterCases})
        for (OPERATION_CASE &c : group()) cases.push_back(c);
    return cases;
}

// Runs the row's calls, then probes the state they left with an init, a refused call, a second
// init and a second refused call. For a row that goes on, the first init answers
// CKR_OPERATION_ACTIVE and the first refused call ends the operation; for the others the first
// init already starts a new one.
TEST_P(OperationCodesTest, AnswerAndWhatItLeaves) {
    const OPERATION_CASE &c = GetParam();
    // Taken after SetUp, so the handles that the open token keeps are part of the baseline and
    // only those opened by the case count.
    ULONG handles = device.openHandles(SOFTSKF_HANDLE_ALL);
    EXPECT_CKR(c.expected, c.calls(*this));
    // An operation still in progress may hold a device handle, so those rows are checked only at
    // the end of the test.
    if (!c.goesOn) {
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), handles) << "a device handle left open";
        // Containers and applications are held to zero rather than to the baseline: none may be
        // open between operations.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
    }
    // An init of the kind is refused while the operation goes on, and starts
    // afresh once it has ended.
    EXPECT_CKR(c.goesOn ? CKR_OPERATION_ACTIVE : CKR_OK, Init(c.operation, c.mechanism, c.key));
    // The code alone does not show that an operation was ended, because arguments are checked
    // before anything else. The init on the next line does: it would answer CKR_OPERATION_ACTIVE
    // if the operation were still there.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, RefusedCall(c.operation));
    EXPECT_CKR(CKR_OK, Init(c.operation, c.mechanism, c.key)) << "the refused call ended the operation";
    // Ends the operation just started, so that the last count is taken with none in progress and
    // must equal the baseline for every row.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, RefusedCall(c.operation));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), handles) << "a device handle left open";
}

// The generator gives each test its row's name instead of an index, so a single row can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, OperationCodesTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<OPERATION_CASE> &info) { return info.param.name; });

}  // namespace
