// The block ciphers with the module's secret keys (SM1, which the software
// token carries out with its stand-in, and SM4), checked against the host's
// computation, and SM3 digests, checked against OpenSSL.
#include <cstring>
#include <functional>

#include "cipher_fixture.h"

namespace {

using test_helpers::Hex;

class Sm3Test : public CipherSessionTest {};

const std::string key1 = "0123456789abcdef", key2 = "fedcba9876543210";
const std::string data32 = "thirty-two bytes of plain text!!";

// The tables of cipher calls: a key of the cipher made of key1, its ECB and
// CBC mechanisms (the CBC IV "initial vector!!"), and the ciphertexts of
// data32 in both modes.
class CipherCallsTest : public BlockCipherTest {
protected:
    void MakeCallInputs() {
        ASSERT_CKR(CKR_OK, MakeKey(key1, &key_));
        ecb_ = {GetParam().ecb, nullptr, 0};
        cbc_ = {GetParam().cbc, const_cast<char *>(iv_.data()), iv_.size()};
        encrypted_ = Reference(key1, "", data32);
        chained_ = Reference(key1, iv_, data32);
    }
    static CK_BYTE_PTR Bytes(const std::string &bytes) {
        return reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(bytes.data()));
    }
    const std::string iv_ = "initial vector!!";
    CK_OBJECT_HANDLE key_ = 0;
    CK_MECHANISM ecb_{}, cbc_{};
    std::string encrypted_, chained_;
};

TEST_F(Sm3Test, Sm3KnownAnswers) {
    EXPECT_EQ(Hex(Digest(session, "abc")),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    std::string sixtyFour;
    for (int i = 0; i < 16; i++) sixtyFour += "abcd";
    EXPECT_EQ(Hex(Digest(session, sixtyFour)),
              "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
    // The operation ended with the digest.
    CK_BYTE part[1] = {'x'};
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestUpdate(session, part, 1));
}

TEST_F(Sm3Test, Sm3InPartsWithOneConnection) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    // SM3 takes no parameter: one given starts nothing.
    CK_BYTE parameter[4] = {1, 2, 3, 4};
    CK_MECHANISM withParameter = {CKM_SM3, parameter, sizeof parameter};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_DigestInit(session, &withParameter));
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(session, &sm3));
    EXPECT_CKR(CKR_OPERATION_ACTIVE, p11->C_DigestInit(session, &sm3));
    ULONG connects = device.callCount("SKF_ConnectDev");
    for (const char *part : {"a", "b", "c"})
        ASSERT_CKR(CKR_OK,
                   p11->C_DigestUpdate(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(part)), 1));
    CK_BYTE digest[32];
    CK_ULONG length = 16;
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL, p11->C_DigestFinal(session, digest, &length));  // too small: goes on
    EXPECT_EQ(length, 32u);
    length = 0;
    ASSERT_CKR(CKR_OK, p11->C_DigestFinal(session, nullptr, &length));  // a length query: goes on
    EXPECT_EQ(length, 32u);
    ASSERT_CKR(CKR_OK, p11->C_DigestFinal(session, digest, &length));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(digest), 32)),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    EXPECT_EQ(device.callCount("SKF_ConnectDev"), connects);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_HASH), 0u);
    // The empty message.
    EXPECT_EQ(Hex(Digest(session, "")), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b");
    // A key cannot be digested: the refusal ends the digest and closes its
    // hash.
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(session, &sm3));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_DigestKey(session, 1));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_HASH), 0u);
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestUpdate(session, parameter, 1));
}

TEST_F(Sm3Test, DigestsOfTwoSessionsDoNotMix) {
    CK_SESSION_HANDLE other = Open();
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(session, &sm3));
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(other, &sm3));
    CK_BYTE a[] = {'a', 'b', 'c'}, b[] = {'x', 'y', 'z'};
    ASSERT_CKR(CKR_OK, p11->C_DigestUpdate(session, a, 3));
    ASSERT_CKR(CKR_OK, p11->C_DigestUpdate(other, b, 3));
    CK_BYTE digest[32];
    CK_ULONG length = 32;
    ASSERT_CKR(CKR_OK, p11->C_DigestFinal(session, digest, &length));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(digest), 32)),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // Closing the other session mid-digest releases its connection.
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_HASH), 1u);
    ASSERT_CKR(CKR_OK, p11->C_CloseSession(other));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_HASH), 0u);
}

TEST_F(Sm3Test, FailedDigestInitsLeaveNothingOpen) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    ULONG before = device.openHandles(SOFTSKF_HANDLE_ALL);
    for (const char *function : {"SKF_ConnectDev", "SKF_DigestInit"}) {
        SCOPED_TRACE(function);
        device.failCall(function, 1, SAR_FAIL);
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_DigestInit(session, &sm3));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        CK_BYTE part[1] = {0};
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestUpdate(session, part, 1));
    }
}

TEST_P(BlockCipherTest, MatchesTheHostsComputation) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    const std::string iv = "initial vector!!";
    // ECB takes no parameter: one given is refused by both inits.
    const struct {
        CK_MECHANISM_TYPE type;
        std::string parameter, iv;
        CK_RV init = CKR_OK;
    } modes[] = {{GetParam().ecb, "", ""},
                 {GetParam().ecb, "a parameter ECB takes none of", "", CKR_MECHANISM_PARAM_INVALID},
                 {GetParam().cbc, iv, iv},
                 {GetParam().cbc, iv + "and more bytes after the first 16", iv}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.parameter);
        CK_RV rv;
        std::string encrypted = Crypt(session, mode.type, mode.parameter, key, data32, true, &rv);
        if (mode.init != CKR_OK) {
            EXPECT_CKR(mode.init, rv);
            Crypt(session, mode.type, mode.parameter, key, data32, false, &rv);
            EXPECT_CKR(mode.init, rv);
            continue;
        }
        ASSERT_CKR(CKR_OK, rv);
        EXPECT_EQ(Hex(encrypted), Hex(Reference(key1, mode.iv, data32)));
        EXPECT_EQ(Crypt(session, mode.type, mode.parameter, key, encrypted, false, &rv), data32);
        EXPECT_CKR(CKR_OK, rv);
    }
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_KEY), 0u);
    // The key's value is never shown, nor written to the trace.
    CK_RV rv;
    Attribute(session, key, CKA_VALUE, &rv);
    EXPECT_CKR(CKR_ATTRIBUTE_SENSITIVE, rv);
    EXPECT_EQ(Trace().find("30 31 32 33 34 35 36 37"), std::string::npos);
}

TEST_P(BlockCipherTest, InPartsAndTheLengthRules) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    CK_MECHANISM ecb = {GetParam().ecb, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, key));
    ASSERT_CKR(CKR_OK, p11->C_DecryptInit(session, &ecb, key));  // both directions at once
    std::string out;
    for (size_t at = 0; at < data32.size(); at += 16) {
        CK_BYTE block[16];
        CK_ULONG length = 8;
        CK_BYTE_PTR part = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data() + at));
        EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
                   p11->C_EncryptUpdate(session, part, 16, block, &length));  // too small
        EXPECT_EQ(length, 16u);
        length = sizeof block;
        ASSERT_CKR(CKR_OK, p11->C_EncryptUpdate(session, part, 16, block, &length));
        out.append(reinterpret_cast<char *>(block), length);
    }
    CK_ULONG length = 0;
    ASSERT_CKR(CKR_OK, p11->C_EncryptFinal(session, nullptr, &length));
    CK_BYTE last[16];
    ASSERT_CKR(CKR_OK, p11->C_EncryptFinal(session, last, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Hex(out), Hex(Reference(key1, "", data32)));
    CK_BYTE plain[32];
    length = sizeof plain;
    ASSERT_CKR(CKR_OK,
               p11->C_Decrypt(session, reinterpret_cast<CK_BYTE_PTR>(out.data()), 32, plain, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), length), data32);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_KEY), 0u);
    // A CBC parameter too short for an IV starts nothing.
    ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    CK_BYTE shortIv[8] = {0};
    CK_MECHANISM cbc = {GetParam().cbc, shortIv, sizeof shortIv};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_EncryptInit(session, &cbc, key));
    cbc.pParameter = nullptr;
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_EncryptInit(session, &cbc, key));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open);
    CK_BYTE block[16];
    length = sizeof block;
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_EncryptFinal(session, block, &length));
}

// A call whose output buffer is made too short: how it starts (init, and
// any update before the call), the device function of the call, the call,
// the output it gives, and what completes the last block.
struct SHORT_BUFFER_CASE {
    const char *what;
    std::function<CK_RV()> start;
    const char *function;
    std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)> call;
    std::string expected;
    std::function<CK_RV()> rest = nullptr;
};

// Every output buffer too short for what the call puts out: the call
// answers CKR_BUFFER_TOO_SMALL with the length it needs, without asking the
// device, and the operation goes on; a buffer of that length then gets the
// right bytes.
void CheckShortBuffers(CK_FUNCTION_LIST_PTR p11, const SOFTSKF_CONTROLS &device, CK_SESSION_HANDLE session,
                       const std::vector<SHORT_BUFFER_CASE> &cases) {
    CK_BYTE ignored[16];
    ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_CKR(CKR_OK, c.start());
        const CK_ULONG needed = c.expected.size();
        std::string out(needed + 16, '\0');
        CK_BYTE_PTR buffer = reinterpret_cast<CK_BYTE_PTR>(out.data());
        ULONG calls = device.callCount(c.function);
        for (CK_ULONG given : {CK_ULONG(0), needed / 2, needed - 1}) {
            if (needed == 0) break;  // no buffer is too short for nothing
            CK_ULONG length = given;
            EXPECT_CKR(CKR_BUFFER_TOO_SMALL, c.call(buffer, &length)) << given;
            EXPECT_EQ(length, needed) << given;
        }
        EXPECT_EQ(device.callCount(c.function), calls);
        CK_ULONG length = needed;
        ASSERT_CKR(CKR_OK, c.call(buffer, &length));
        ASSERT_EQ(length, needed);
        EXPECT_EQ(Hex(out.substr(0, length)), Hex(c.expected));
        // Finish what an update left open.
        if (c.rest) {
            ASSERT_CKR(CKR_OK, c.rest());
        }
        length = sizeof ignored;
        p11->C_EncryptFinal(session, ignored, &length);
        length = sizeof ignored;
        p11->C_DecryptFinal(session, ignored, &length);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open);
    }
}

// SM3 needs 32 bytes.
TEST_F(Sm3Test, ShortOutputBuffersGetTheLengthTheyNeed) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    CK_BYTE_PTR plain = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    const std::vector<SHORT_BUFFER_CASE> cases = {
        {"C_Digest", [&] { return p11->C_DigestInit(session, &sm3); }, "SKF_Digest",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) { return p11->C_Digest(session, plain, 32, out, length); },
         Sm3(data32)},
        {"C_DigestFinal",
         [&] {
             CK_RV rv = p11->C_DigestInit(session, &sm3);
             return rv != CKR_OK ? rv : p11->C_DigestUpdate(session, plain, 32);
         },
         "SKF_DigestFinal",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) { return p11->C_DigestFinal(session, out, length); },
         Sm3(data32)},
    };
    CheckShortBuffers(p11, device, session, cases);
}

// The ciphers pad nothing, so a call puts out the whole blocks of the input
// and of what earlier updates left over, and a final call puts out nothing.
TEST_P(CipherCallsTest, ShortOutputBuffersGetTheLengthTheyNeed) {
    ASSERT_NO_FATAL_FAILURE(MakeCallInputs());
    CK_OBJECT_HANDLE key = key_;
    CK_MECHANISM ecb = ecb_, cbc = cbc_;
    const std::string &encrypted = encrypted_, &chained = chained_;
    CK_BYTE_PTR plain = Bytes(data32), cipher = Bytes(encrypted_), cipherChained = Bytes(chained_);
    CK_BYTE ignored[16];
    CK_ULONG ignoredLength = sizeof ignored;
    // The update of `length` bytes of `input` in the direction, its output
    // into `out` (the ignored buffer when null).
    auto update = [&](bool encrypt, CK_BYTE_PTR input, CK_ULONG length, CK_BYTE_PTR out,
                      CK_ULONG_PTR outLength) {
        if (out == nullptr) {
            out = ignored;
            outLength = &ignoredLength;
            ignoredLength = sizeof ignored;
        }
        return encrypt ? p11->C_EncryptUpdate(session, input, length, out, outLength)
                       : p11->C_DecryptUpdate(session, input, length, out, outLength);
    };
    // The init of the mechanism, and an update of the first `first` bytes
    // of `input` when `first` is not 0.
    auto start = [&](bool encrypt, CK_MECHANISM *mechanism, CK_BYTE_PTR input = nullptr, CK_ULONG first = 0) {
        return [&, encrypt, mechanism, input, first] {
            CK_RV rv = encrypt ? p11->C_EncryptInit(session, mechanism, key)
                               : p11->C_DecryptInit(session, mechanism, key);
            return rv != CKR_OK || first == 0 ? rv : update(encrypt, input, first, nullptr, nullptr);
        };
    };
    auto oneShot = [&](bool encrypt, CK_BYTE_PTR input) {
        return [&, encrypt, input](CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return encrypt ? p11->C_Encrypt(session, input, 32, out, length)
                           : p11->C_Decrypt(session, input, 32, out, length);
        };
    };
    auto updateAt = [&](bool encrypt, CK_BYTE_PTR input, CK_ULONG length) {
        return [&, encrypt, input, length](CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
            return update(encrypt, input, length, out, outLength);
        };
    };
    auto final = [&](bool encrypt) {
        return [&, encrypt](CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return encrypt ? p11->C_EncryptFinal(session, out, length)
                           : p11->C_DecryptFinal(session, out, length);
        };
    };
    const std::vector<SHORT_BUFFER_CASE> cases = {
        {"C_Encrypt ECB", start(true, &ecb), "SKF_Encrypt", oneShot(true, plain), encrypted},
        {"C_Encrypt CBC", start(true, &cbc), "SKF_Encrypt", oneShot(true, plain), chained},
        {"C_EncryptUpdate, a block and a part", start(true, &ecb), "SKF_EncryptUpdate",
         updateAt(true, plain, 20), encrypted.substr(0, 16),
         [&] { return update(true, plain + 20, 12, nullptr, nullptr); }},
        {"C_EncryptUpdate after a part", start(true, &cbc, plain, 4), "SKF_EncryptUpdate",
         updateAt(true, plain + 4, 28), chained},
        {"C_EncryptFinal", start(true, &ecb, plain, 16), "SKF_EncryptFinal", final(true), ""},
        {"C_Decrypt ECB", start(false, &ecb), "SKF_Decrypt", oneShot(false, cipher), data32},
        {"C_Decrypt CBC", start(false, &cbc), "SKF_Decrypt", oneShot(false, cipherChained), data32},
        {"C_DecryptUpdate after a part", start(false, &cbc, cipherChained, 4), "SKF_DecryptUpdate",
         updateAt(false, cipherChained + 4, 28), data32},
        {"C_DecryptFinal", start(false, &ecb, cipher, 16), "SKF_DecryptFinal", final(false), ""},
    };
    CheckShortBuffers(p11, device, session, cases);
}

TEST_P(BlockCipherTest, EncryptionsOfTwoSessionsKeepTheirOwnKeys) {
    CK_OBJECT_HANDLE first = 0, second = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &first));
    ASSERT_CKR(CKR_OK, MakeKey(key2, &second));
    CK_SESSION_HANDLE other = Open();
    CK_MECHANISM ecb = {GetParam().ecb, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, first));
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(other, &ecb, second));
    CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    CK_BYTE a[32], b[32];
    CK_ULONG aLength = 32, bLength = 32;
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(other, input, 32, b, &bLength));
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(session, input, 32, a, &aLength));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(a), 32)), Hex(Reference(key1, "", data32)));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(b), 32)), Hex(Reference(key2, "", data32)));
}

TEST_P(BlockCipherTest, KeyCreationRulesAndTheThirtyTwoRows) {
    CK_OBJECT_HANDLE key = 0;
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, MakeKey(std::string(24, 'k'), &key));
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_ATTRIBUTE noType[] = {{CKA_CLASS, &secret, sizeof secret},
                             {CKA_VALUE, const_cast<char *>(key1.data()), 16}};
    EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE, p11->C_CreateObject(session, noType, 2, &key));
    CK_ATTRIBUTE rsaType[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &rsa, sizeof rsa}};
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, p11->C_CreateObject(session, rsaType, 2, &key));
    std::vector<CK_OBJECT_HANDLE> keys(32);
    for (CK_OBJECT_HANDLE &made : keys) ASSERT_CKR(CKR_OK, MakeKey(key1, &made));
    EXPECT_CKR(CKR_DEVICE_MEMORY, MakeKey(key1, &key));
    // C_Finalize frees the rows of the key objects it releases.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    session = Open(CKF_RW_SESSION);
    for (CK_OBJECT_HANDLE &made : keys) ASSERT_CKR(CKR_OK, MakeKey(key2, &made));
    EXPECT_CKR(CKR_DEVICE_MEMORY, MakeKey(key2, &key));
    // Without a reachable device no row is taken.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    session = Open(CKF_RW_SESSION);
    device.failCall("SKF_ConnectDev", 1, SAR_FAIL);
    EXPECT_CKR(CKR_GENERAL_ERROR, MakeKey(key1, &key));
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
}

TEST_P(BlockCipherTest, KeysThatAreNotSecretKeysAndFailedInits) {
    CK_MECHANISM ecb = {GetParam().ecb, nullptr, 0};
    // A key handle the session cannot find: every init answers for the key,
    // and an object that is no key of the cipher (a certificate, the other
    // cipher's key) is of the wrong type, before the device is asked.
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, p11->C_EncryptInit(session, &ecb, 999));
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, p11->C_DecryptInit(session, &ecb, 999));
    CK_OBJECT_HANDLE certificate = FindClass(session, CKO_CERTIFICATE)[0];
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_EncryptInit(session, &ecb, certificate));
    CK_OBJECT_HANDLE otherKey = 0;
    const CK_KEY_TYPE otherType = GetParam().keyType == CKK_SM1 ? CKK_SM4 : CKK_SM1;
    ASSERT_CKR(CKR_OK, CipherSessionTest::MakeKey(otherType, key1, &otherKey));
    const ULONG setKeys = device.callCount("SKF_SetSymmKey");
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_EncryptInit(session, &ecb, otherKey));
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_DecryptInit(session, &ecb, otherKey));
    EXPECT_EQ(device.callCount("SKF_SetSymmKey"), setKeys);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    ULONG before = device.openHandles(SOFTSKF_HANDLE_ALL);
    const struct {
        const char *function;
        bool encrypt;
    } inits[] = {{"SKF_ConnectDev", true},  {"SKF_SetSymmKey", true},  {"SKF_EncryptInit", true},
                 {"SKF_ConnectDev", false}, {"SKF_SetSymmKey", false}, {"SKF_DecryptInit", false}};
    for (const auto &init : inits) {
        SCOPED_TRACE(init.function);
        device.failCall(init.function, 1, SAR_FAIL);
        EXPECT_CKR(CKR_GENERAL_ERROR, init.encrypt ? p11->C_EncryptInit(session, &ecb, key)
                                                   : p11->C_DecryptInit(session, &ecb, key));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        CK_BYTE out[16];
        CK_ULONG length = 16;
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, init.encrypt ? p11->C_EncryptFinal(session, out, &length)
                                                               : p11->C_DecryptFinal(session, out, &length));
    }
    // A failed one-shot call ends the operation and closes its connection:
    // the next init starts afresh.
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, key));
    device.failCall("SKF_Encrypt", 1, SAR_FAIL);
    CK_BYTE out[32];
    CK_ULONG length = 32;
    CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Encrypt(session, input, 32, out, &length));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Encrypt(session, input, 32, out, &length));
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, key));
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(session, input, 32, out, &length));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
}

// The ciphers pad nothing: data that is not whole 16-byte blocks is refused
// before the device is asked, as too long or short data (encrypting) or
// encrypted data (decrypting); the refusal ends the operation and closes its
// handles.
TEST_P(BlockCipherTest, DataThatIsNotWholeBlocksIsOutOfRange) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    CK_BYTE iv[16] = {0};
    CK_MECHANISM ecb = {GetParam().ecb, nullptr, 0}, cbc = {GetParam().cbc, iv, sizeof iv};
    CK_BYTE data[33] = {1, 2, 3}, out[64];
    CK_ULONG length = 0;
    const ULONG before = device.openHandles(SOFTSKF_HANDLE_ALL);
    const struct {
        const char *what;
        CK_MECHANISM *mechanism;
        bool encrypt;
        std::function<CK_RV()> call;
        CK_RV expected;
    } cases[] = {
        {"ECB encrypt 17", &ecb, true,
         [&] { return length = 64, p11->C_Encrypt(session, data, 17, out, &length); }, CKR_DATA_LEN_RANGE},
        {"CBC encrypt 1", &cbc, true,
         [&] { return length = 64, p11->C_Encrypt(session, data, 1, out, &length); }, CKR_DATA_LEN_RANGE},
        {"ECB encrypt length query of 33", &ecb, true,
         [&] { return length = 0, p11->C_Encrypt(session, data, 33, nullptr, &length); }, CKR_DATA_LEN_RANGE},
        {"ECB decrypt 31", &ecb, false,
         [&] { return length = 64, p11->C_Decrypt(session, data, 31, out, &length); },
         CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"CBC encrypt 5 then final", &cbc, true,
         [&] {
             length = 64;
             CK_RV rv = p11->C_EncryptUpdate(session, data, 5, out, &length);
             if (rv != CKR_OK || length != 0) return CKR_GENERAL_ERROR;
             length = 64;
             return p11->C_EncryptFinal(session, out, &length);
         },
         CKR_DATA_LEN_RANGE},
        {"ECB decrypt 20 then final", &ecb, false,
         [&] {
             length = 64;
             CK_RV rv = p11->C_DecryptUpdate(session, data, 20, out, &length);
             if (rv != CKR_OK || length != 16) return CKR_GENERAL_ERROR;
             length = 64;
             return p11->C_DecryptFinal(session, out, &length);
         },
         CKR_ENCRYPTED_DATA_LEN_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_CKR(CKR_OK, c.encrypt ? p11->C_EncryptInit(session, c.mechanism, key)
                                     : p11->C_DecryptInit(session, c.mechanism, key));
        const ULONG oneShots = device.callCount("SKF_Encrypt") + device.callCount("SKF_Decrypt");
        const ULONG finals = device.callCount("SKF_EncryptFinal") + device.callCount("SKF_DecryptFinal");
        EXPECT_CKR(c.expected, c.call());
        EXPECT_EQ(device.callCount("SKF_Encrypt") + device.callCount("SKF_Decrypt"), oneShots);
        EXPECT_EQ(device.callCount("SKF_EncryptFinal") + device.callCount("SKF_DecryptFinal"), finals);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        length = 64;
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, c.encrypt ? p11->C_EncryptFinal(session, out, &length)
                                                            : p11->C_DecryptFinal(session, out, &length));
    }
}

// A device call of an operation made to fail: the operation's init, the
// call of the entry point that makes it, and what that call gives when the
// device does not fail.
struct DEVICE_FAILURE_CASE {
    const char *function;
    std::function<CK_RV()> init, call;
    std::string expected;
};

// Every device call of an operation made to fail in turn: the call answers
// CKR_GENERAL_ERROR and ends the operation, closing what it held, and a new
// operation completes correctly. The calls put out at most 32 bytes into
// `out` and their lengths into `length`.
void CheckEveryCallMayFail(CK_FUNCTION_LIST_PTR p11, const SOFTSKF_CONTROLS &device,
                           CK_SESSION_HANDLE session, const std::vector<DEVICE_FAILURE_CASE> &cases,
                           CK_BYTE *out, CK_ULONG *length) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_CKR(CKR_OK, c.init());
        ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL), connects = device.callCount("SKF_ConnectDev");
        device.failCall(c.function, 1, SAR_FAIL);
        EXPECT_CKR(CKR_GENERAL_ERROR, c.call());
        // The failure ends the operation: its connection and key or hash
        // handle are closed, and a new init starts afresh.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open - 2);
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, c.call());
        ASSERT_CKR(CKR_OK, c.init());
        ASSERT_CKR(CKR_OK, c.call());
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(out), *length)), Hex(c.expected));
        EXPECT_EQ(device.callCount("SKF_ConnectDev"), connects + 1);
        // Finish what an update left open, so every case ends with nothing open.
        if (std::string(c.function).find("Update") != std::string::npos) {
            *length = 32;
            if (c.function[4] == 'E') p11->C_EncryptFinal(session, out, length);
            if (c.function[4] == 'D' && c.function[5] == 'e') p11->C_DecryptFinal(session, out, length);
            if (c.function[5] == 'i') p11->C_DigestFinal(session, out, length);
        }
        // The operation's connection and its key or hash handle are gone.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open - 2);
    }
}

TEST_F(Sm3Test, EveryDeviceCallOfADigestMayFail) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    CK_BYTE_PTR plain = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    CK_BYTE out[32];
    CK_ULONG length = 0;
    const std::vector<DEVICE_FAILURE_CASE> cases = {
        {"SKF_Digest", [&] { return p11->C_DigestInit(session, &sm3); },
         [&] { return length = 32, p11->C_Digest(session, plain, 3, out, &length); }, Sm3("thi")},
        {"SKF_DigestUpdate", [&] { return p11->C_DigestInit(session, &sm3); },
         [&] { return length = 0, p11->C_DigestUpdate(session, plain, 3); }, ""},
        {"SKF_DigestFinal", [&] { return p11->C_DigestInit(session, &sm3); },
         [&] { return length = 32, p11->C_DigestFinal(session, out, &length); }, Sm3("")},
    };
    CheckEveryCallMayFail(p11, device, session, cases, out, &length);
}

TEST_P(CipherCallsTest, EveryDeviceCallOfACipherMayFail) {
    ASSERT_NO_FATAL_FAILURE(MakeCallInputs());
    CK_OBJECT_HANDLE key = key_;
    CK_MECHANISM ecb = ecb_, cbc = cbc_;
    const std::string &encrypted = encrypted_, &chained = chained_;
    CK_BYTE_PTR plain = Bytes(data32), cipher = Bytes(encrypted_), cipherChained = Bytes(chained_);
    CK_BYTE out[32];
    CK_ULONG length = 0;
    const std::vector<DEVICE_FAILURE_CASE> cases = {
        {"SKF_Encrypt", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_Encrypt(session, plain, 32, out, &length); }, encrypted},
        {"SKF_Encrypt", [&] { return p11->C_EncryptInit(session, &cbc, key); },
         [&] { return length = 32, p11->C_Encrypt(session, plain, 32, out, &length); }, chained},
        {"SKF_EncryptUpdate", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_EncryptUpdate(session, plain, 32, out, &length); }, encrypted},
        {"SKF_EncryptFinal", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_EncryptFinal(session, out, &length); }, ""},
        {"SKF_Decrypt", [&] { return p11->C_DecryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_Decrypt(session, cipher, 32, out, &length); }, data32},
        {"SKF_Decrypt", [&] { return p11->C_DecryptInit(session, &cbc, key); },
         [&] { return length = 32, p11->C_Decrypt(session, cipherChained, 32, out, &length); }, data32},
        {"SKF_DecryptUpdate", [&] { return p11->C_DecryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_DecryptUpdate(session, cipher, 32, out, &length); }, data32},
        {"SKF_DecryptFinal", [&] { return p11->C_DecryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_DecryptFinal(session, out, &length); }, ""},
    };
    CheckEveryCallMayFail(p11, device, session, cases, out, &length);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, BlockCipherTest, ::testing::ValuesIn(kBlockCiphers), BlockCipherName);
INSTANTIATE_TEST_SUITE_P(Ciphers, CipherCallsTest, ::testing::ValuesIn(kBlockCiphers), BlockCipherName);

}  // namespace
