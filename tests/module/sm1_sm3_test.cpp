// SM1 encryption with the module's secret keys and SM3 digests, carried out
// by the software token (whose SM1 is SM4), checked against OpenSSL.
#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "session_fixture.h"

namespace {

using test_helpers::Hex;

// SM4 of `data` computed by OpenSSL, without padding.
std::string Sm4(const std::string &key, const std::string &iv, const std::string &data, bool encrypt) {
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    // An empty iv selects ECB; callers pass the 16-byte IV to get CBC.
    const EVP_CIPHER *cipher = iv.empty() ? EVP_sm4_ecb() : EVP_sm4_cbc();
    // EVP_CipherUpdate may write up to a block more than it is given, so the buffer has 16 bytes
    // to spare until the real length is known.
    std::string out(data.size() + 16, '\0');
    int length = 0, last = 0;
    EVP_CipherInit_ex(context, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                      iv.empty() ? nullptr : reinterpret_cast<const unsigned char *>(iv.data()),
                      encrypt ? 1 : 0);
    // Must come after the init and before the data. With OpenSSL's default padding, 32 bytes would
    // encrypt to 48 and no longer match the module, which pads nothing.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &length,
                     reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + length, &last);
    EVP_CIPHER_CTX_free(context);
    // For whole blocks last is 0, because without padding the final step has nothing to put out.
    out.resize(size_t(length + last));
    return out;
}

std::string Sm3(const std::string &data) {
    unsigned char digest[32];
    unsigned int length = 0;
    // EVP_Digest sets length to the digest size, 32 for SM3, so the string holds raw bytes and
    // goes through Hex before it is compared with hex text.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sm3(), nullptr);
    return std::string(reinterpret_cast<char *>(digest), length);
}

// A read-write session with nobody logged in, in which the tests make their
// SM1 keys.
class Sm1Sm3Test : public RwPublicSessionTest {
protected:
    // Returns the module's answer unchecked, so that tests can also expect a refusal. The value
    // goes in with its own length, which lets a test offer a key of a wrong size. An `in` of 0
    // stands for the fixture's session; PKCS#11 reserves 0 as the invalid handle, so no real
    // session has it.
    CK_RV MakeKey(const std::string &value, CK_OBJECT_HANDLE *key, CK_SESSION_HANDLE in = 0) {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE sm1 = CKK_SM1;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                     {CKA_KEY_TYPE, &sm1, sizeof sm1},
                                     {CKA_VALUE, const_cast<char *>(value.data()), value.size()}};
        return p11->C_CreateObject(in != 0 ? in : session, attributes, 3, key);
    }
    // C_Encrypt or C_Decrypt as applications call them: the length first.
    std::string Crypt(CK_SESSION_HANDLE in, CK_MECHANISM_TYPE type, const std::string &iv,
                      CK_OBJECT_HANDLE key, const std::string &data, bool encrypt, CK_RV *rv) {
        // For an empty iv the pointer is not null but the length is 0. The ECB tests are accepted
        // that way, so this counts as no parameter.
        CK_MECHANISM mechanism = {type, const_cast<char *>(iv.data()), iv.size()};
        *rv = encrypt ? p11->C_EncryptInit(in, &mechanism, key) : p11->C_DecryptInit(in, &mechanism, key);
        // A refused init returns an empty string, and the caller tells it from an empty result by
        // *rv.
        if (*rv != CKR_OK) return "";
        CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
        // The first call passes no buffer and gets the length; that query leaves the operation
        // running, so the second call can finish it without another init.
        CK_ULONG length = 0;
        auto call = [&](CK_BYTE_PTR output) {
            return encrypt ? p11->C_Encrypt(in, input, data.size(), output, &length)
                           : p11->C_Decrypt(in, input, data.size(), output, &length);
        };
        *rv = call(nullptr);
        if (*rv != CKR_OK) return "";
        std::string out(length, '\0');
        *rv = call(reinterpret_cast<CK_BYTE_PTR>(out.data()));
        // Cut to what the call reports as written, which may be less than the length query
        // announced.
        out.resize(length);
        return out;
    }
    // Runs a one-shot digest with a length query first. The checks are EXPECTs because a
    // googletest ASSERT cannot be used in a function that returns a value.
    std::string Digest(CK_SESSION_HANDLE in, const std::string &data) {
        CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
        EXPECT_CKR(CKR_OK, p11->C_DigestInit(in, &sm3));
        CK_ULONG length = 0;
        CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
        EXPECT_CKR(CKR_OK, p11->C_Digest(in, input, data.size(), nullptr, &length));
        EXPECT_EQ(length, 32u);
        std::string out(length, '\0');
        EXPECT_CKR(CKR_OK,
                   p11->C_Digest(in, input, data.size(), reinterpret_cast<CK_BYTE_PTR>(out.data()), &length));
        return out;
    }
};

// The keys are the 16 characters themselves, not hex: key1 starts with the bytes 30 31 32. Two
// different keys let a test tell whose key was used.
const std::string key1 = "0123456789abcdef", key2 = "fedcba9876543210";
// Exactly two 16-byte blocks, so it can be encrypted without padding; the tests that split it cut
// at 4, 16 or 20 bytes.
const std::string data32 = "thirty-two bytes of plain text!!";

TEST_F(Sm1Sm3Test, Sm3KnownAnswers) {
    EXPECT_EQ(Hex(Digest(session, "abc")),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // 64 bytes fill one SM3 block exactly, so the padding and the message length need a second
    // block of their own.
    std::string sixtyFour;
    for (int i = 0; i < 16; i++) sixtyFour += "abcd";
    EXPECT_EQ(Hex(Digest(session, sixtyFour)),
              "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
    // The operation ended with the digest.
    CK_BYTE part[1] = {'x'};
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestUpdate(session, part, 1));
}

TEST_F(Sm1Sm3Test, Sm3InPartsWithOneConnection) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    // SM3 takes no parameter: one given starts nothing.
    CK_BYTE parameter[4] = {1, 2, 3, 4};
    CK_MECHANISM withParameter = {CKM_SM3, parameter, sizeof parameter};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_DigestInit(session, &withParameter));
    // That this init succeeds shows the refused one left no operation behind; otherwise the answer
    // would be the CKR_OPERATION_ACTIVE of the next line.
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(session, &sm3));
    EXPECT_CKR(CKR_OPERATION_ACTIVE, p11->C_DigestInit(session, &sm3));
    // Taken after the init, which makes the digest's connection. The same count after
    // C_DigestFinal shows that the updates and the finals all ran on that one.
    ULONG connects = device.callCount("SKF_ConnectDev");
    for (const char *part : {"a", "b", "c"})
        ASSERT_CKR(CKR_OK,
                   p11->C_DigestUpdate(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(part)), 1));
    CK_BYTE digest[32];
    // Half of the 32 bytes a digest needs. The refused second init above and this short buffer
    // must both leave the running hash as it was, or the digest of "abc" below would come out
    // wrong.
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
    // The handle 1 is not looked up from a real key; the refusal is the mechanism's answer and not
    // one about the handle.
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_DigestKey(session, 1));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_HASH), 0u);
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestUpdate(session, parameter, 1));
}

TEST_F(Sm1Sm3Test, DigestsOfTwoSessionsDoNotMix) {
    CK_SESSION_HANDLE other = Open();
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(session, &sm3));
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(other, &sm3));
    CK_BYTE a[] = {'a', 'b', 'c'}, b[] = {'x', 'y', 'z'};
    ASSERT_CKR(CKR_OK, p11->C_DigestUpdate(session, a, 3));
    // The parts are fed in turn while both digests are open, so a hash shared between the sessions
    // would take in "abcxyz" and miss the known answer for "abc".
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

TEST_F(Sm1Sm3Test, FailedDigestInitsLeaveNothingOpen) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    // A baseline and not 0, since the count covers handles of all kinds, including those open
    // before the digest.
    ULONG before = device.openHandles(SOFTSKF_HANDLE_ALL);
    // In the order the init makes these calls. When SKF_DigestInit fails the connection is already
    // open, so the init has to close it again before it returns.
    for (const char *function : {"SKF_ConnectDev", "SKF_DigestInit"}) {
        SCOPED_TRACE(function);
        device.failCall(function, 1, SAR_FAIL);
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_DigestInit(session, &sm3));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        CK_BYTE part[1] = {0};
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestUpdate(session, part, 1));
    }
}

TEST_F(Sm1Sm3Test, Sm1MatchesSm4ComputedByOpenssl) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    const std::string iv = "initial vector!!";
    // ECB takes no parameter: one given is refused by both inits.
    const struct {
        CK_MECHANISM_TYPE type;
        // `parameter` is what the module is given and `iv` what OpenSSL gets. They differ in the
        // last row, where 16 bytes are followed by more: the module uses the first 16 as the IV
        // and ignores the rest.
        std::string parameter, iv;
        CK_RV init = CKR_OK;
    } modes[] = {{CKM_SM1_ECB, "", ""},
                 {CKM_SM1_ECB, "a parameter ECB takes none of", "", CKR_MECHANISM_PARAM_INVALID},
                 {CKM_SM1_CBC, iv, iv},
                 {CKM_SM1_CBC, iv + "and more bytes after the first 16", iv}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.parameter);
        CK_RV rv;
        std::string encrypted = Crypt(session, mode.type, mode.parameter, key, data32, true, &rv);
        if (mode.init != CKR_OK) {
            EXPECT_CKR(mode.init, rv);
            // Decryption must refuse the parameter in its init as well. The data does not matter
            // here, since Crypt returns before it uses it.
            Crypt(session, mode.type, mode.parameter, key, data32, false, &rv);
            EXPECT_CKR(mode.init, rv);
            continue;
        }
        ASSERT_CKR(CKR_OK, rv);
        EXPECT_EQ(Hex(encrypted), Hex(Sm4(key1, mode.iv, data32, true)));
        // Decrypting the module's own output has to give the plain text back; together with the
        // comparison above, both directions are tied to OpenSSL's result.
        EXPECT_EQ(Crypt(session, mode.type, mode.parameter, key, encrypted, false, &rv), data32);
        EXPECT_CKR(CKR_OK, rv);
    }
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_KEY), 0u);
    // The key's value is never shown, nor written to the trace.
    CK_RV rv;
    Attribute(session, key, CKA_VALUE, &rv);
    EXPECT_CKR(CKR_ATTRIBUTE_SENSITIVE, rv);
    // The first eight bytes of key1, "01234567", as a hex dump with blanks would show them.
    EXPECT_EQ(Trace().find("30 31 32 33 34 35 36 37"), std::string::npos);
}

TEST_F(Sm1Sm3Test, Sm1InPartsAndTheLengthRules) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, key));
    ASSERT_CKR(CKR_OK, p11->C_DecryptInit(session, &ecb, key));  // both directions at once
    std::string out;
    for (size_t at = 0; at < data32.size(); at += 16) {
        CK_BYTE block[16];
        // A buffer of 8 bytes is refused for a block of 16. The refused call must not take the
        // block in, since the retry passes the same 16 bytes again and the collected output has to
        // equal OpenSSL's 32 bytes.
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
    // The length from the query goes in as the room. Both are 0, because the two updates already
    // put out their whole blocks and left nothing for the final.
    ASSERT_CKR(CKR_OK, p11->C_EncryptFinal(session, last, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Hex(out), Hex(Sm4(key1, "", data32, true)));
    CK_BYTE plain[32];
    length = sizeof plain;
    // Uses the decryption started before the encryption ran. It still works on its own state, and
    // the key handles of both directions are closed once it ends.
    ASSERT_CKR(CKR_OK,
               p11->C_Decrypt(session, reinterpret_cast<CK_BYTE_PTR>(out.data()), 32, plain, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), length), data32);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_KEY), 0u);
    // A CBC parameter too short for an IV starts nothing.
    ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    // Half of the 16 bytes an IV needs.
    CK_BYTE shortIv[8] = {0};
    CK_MECHANISM cbc = {CKM_SM1_CBC, shortIv, sizeof shortIv};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_EncryptInit(session, &cbc, key));
    // The length stays 8, so this is a parameter with a length but no data.
    cbc.pParameter = nullptr;
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_EncryptInit(session, &cbc, key));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open);
    CK_BYTE block[16];
    length = sizeof block;
    // Neither refused init may leave an encryption behind, and the earlier one ended with its
    // final call.
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_EncryptFinal(session, block, &length));
}

// Every output buffer too short for what the call puts out: the call
// answers CKR_BUFFER_TOO_SMALL with the length it needs, without asking the
// device, and the operation goes on; a buffer of that length then gets the
// right bytes. SM3 needs 32 bytes; SM1 pads nothing, so a call puts out the
// whole blocks of the input and of what earlier updates left over, and a
// final call puts out nothing.
TEST_F(Sm1Sm3Test, ShortOutputBuffersGetTheLengthTheyNeed) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    const std::string iv = "initial vector!!";
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0}, sm3 = {CKM_SM3, nullptr, 0};
    CK_MECHANISM cbc = {CKM_SM1_CBC, const_cast<char *>(iv.data()), iv.size()};
    // The expected ciphertexts come from OpenSSL and also serve as input to the decrypting cases,
    // so those do not depend on the module's own encryption.
    std::string encrypted = Sm4(key1, "", data32, true), chained = Sm4(key1, iv, data32, true);
    CK_BYTE_PTR plain = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    CK_BYTE_PTR cipher = reinterpret_cast<CK_BYTE_PTR>(encrypted.data());
    CK_BYTE_PTR cipherChained = reinterpret_cast<CK_BYTE_PTR>(chained.data());
    CK_BYTE ignored[16];
    // Both the room given and the length returned, so it is set back to 16 before each use; an
    // update that puts out nothing would otherwise leave 0 room for the next.
    CK_ULONG ignoredLength = sizeof ignored;
    using CALL = std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)>;
    const struct {
        const char *what;
        std::function<CK_RV()> start;  // init, and any update before the call
        const char *function;          // the device function of the call
        CALL call;
        std::string expected;
        std::function<CK_RV()> rest = nullptr;  // what completes the last block
    } cases[] = {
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
        {"C_Encrypt ECB", [&] { return p11->C_EncryptInit(session, &ecb, key); }, "SKF_Encrypt",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return p11->C_Encrypt(session, plain, 32, out, length);
         },
         encrypted},
        {"C_Encrypt CBC", [&] { return p11->C_EncryptInit(session, &cbc, key); }, "SKF_Encrypt",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return p11->C_Encrypt(session, plain, 32, out, length);
         },
         chained},
        {"C_EncryptUpdate, a block and a part", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         "SKF_EncryptUpdate",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             // 20 bytes are one whole block and 4 bytes more: 16 come out now and 4 wait inside
             // the operation.
             return p11->C_EncryptUpdate(session, plain, 20, out, length);
         },
         encrypted.substr(0, 16),
         [&] {
             ignoredLength = sizeof ignored;
             // The 4 waiting bytes and these 12 make the second block, so the closing final call
             // finds nothing left over.
             return p11->C_EncryptUpdate(session, plain + 20, 12, ignored, &ignoredLength);
         }},
        {"C_EncryptUpdate after a part",
         [&] {
             CK_RV rv = p11->C_EncryptInit(session, &cbc, key);
             ignoredLength = sizeof ignored;
             // 4 bytes are less than a block, so this puts out nothing and the bytes are kept for
             // the call under test.
             return rv != CKR_OK ? rv : p11->C_EncryptUpdate(session, plain, 4, ignored, &ignoredLength);
         },
         "SKF_EncryptUpdate",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             // The 4 kept bytes and these 28 make 32, so the call puts out more than it is given.
             // A buffer sized by the input alone, 28 bytes, would be too short.
             return p11->C_EncryptUpdate(session, plain + 4, 28, out, length);
         },
         chained},
        {"C_EncryptFinal",
         [&] {
             CK_RV rv = p11->C_EncryptInit(session, &ecb, key);
             ignoredLength = sizeof ignored;
             // The whole block comes out here, which leaves nothing for the final call; the
             // expected output is therefore empty.
             return rv != CKR_OK ? rv : p11->C_EncryptUpdate(session, plain, 16, ignored, &ignoredLength);
         },
         "SKF_EncryptFinal",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) { return p11->C_EncryptFinal(session, out, length); }, ""},
        {"C_Decrypt ECB", [&] { return p11->C_DecryptInit(session, &ecb, key); }, "SKF_Decrypt",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return p11->C_Decrypt(session, cipher, 32, out, length);
         },
         data32},
        {"C_Decrypt CBC", [&] { return p11->C_DecryptInit(session, &cbc, key); }, "SKF_Decrypt",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return p11->C_Decrypt(session, cipherChained, 32, out, length);
         },
         data32},
        {"C_DecryptUpdate after a part",
         [&] {
             CK_RV rv = p11->C_DecryptInit(session, &cbc, key);
             ignoredLength = sizeof ignored;
             return rv != CKR_OK ? rv
                                 : p11->C_DecryptUpdate(session, cipherChained, 4, ignored, &ignoredLength);
         },
         "SKF_DecryptUpdate",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             // The result must be the whole of data32, which shows that the split does not disturb
             // the CBC chaining.
             return p11->C_DecryptUpdate(session, cipherChained + 4, 28, out, length);
         },
         data32},
        {"C_DecryptFinal",
         [&] {
             CK_RV rv = p11->C_DecryptInit(session, &ecb, key);
             ignoredLength = sizeof ignored;
             return rv != CKR_OK ? rv : p11->C_DecryptUpdate(session, cipher, 16, ignored, &ignoredLength);
         },
         "SKF_DecryptFinal",
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) { return p11->C_DecryptFinal(session, out, length); }, ""},
    };
    ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_CKR(CKR_OK, c.start());
        const CK_ULONG needed = c.expected.size();
        std::string out(needed + 16, '\0');
        CK_BYTE_PTR buffer = reinterpret_cast<CK_BYTE_PTR>(out.data());
        // Taken after start, whose own updates may have called the same device function.
        ULONG calls = device.callCount(c.function);
        // For 32 bytes needed these are 0, 16 and 31, for 16 they are 0, 8 and 15. The buffer is
        // not null, so the 0 is a short buffer and not a length query. When nothing is needed,
        // needed - 1 wraps round to the largest CK_ULONG; the break in the first pass keeps that
        // value from being used.
        for (CK_ULONG given : {CK_ULONG(0), needed / 2, needed - 1}) {
            if (needed == 0) break;  // no buffer is too short for nothing
            CK_ULONG length = given;
            EXPECT_CKR(CKR_BUFFER_TOO_SMALL, c.call(buffer, &length)) << given;
            EXPECT_EQ(length, needed) << given;
        }
        // The lengths were worked out without the device, so its state did not move on and the
        // call can be repeated with the same input.
        EXPECT_EQ(device.callCount(c.function), calls);
        CK_ULONG length = needed;
        ASSERT_CKR(CKR_OK, c.call(buffer, &length));
        // An ASSERT, because the length is used to cut the output in the next line.
        ASSERT_EQ(length, needed);
        EXPECT_EQ(Hex(out.substr(0, length)), Hex(c.expected));
        // Finish what an update left open.
        if (c.rest) {
            ASSERT_CKR(CKR_OK, c.rest());
        }
        length = sizeof ignored;
        // Both finals run for each case and their answers are not looked at: an operation still
        // open is ended, and where none is open the call has nothing to end. The handle count
        // below then has to be back at the baseline.
        p11->C_EncryptFinal(session, ignored, &length);
        length = sizeof ignored;
        p11->C_DecryptFinal(session, ignored, &length);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open);
    }
}

TEST_F(Sm1Sm3Test, EncryptionsOfTwoSessionsKeepTheirOwnKeys) {
    CK_OBJECT_HANDLE first = 0, second = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &first));
    ASSERT_CKR(CKR_OK, MakeKey(key2, &second));
    CK_SESSION_HANDLE other = Open();
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, first));
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(other, &ecb, second));
    CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    CK_BYTE a[32], b[32];
    CK_ULONG aLength = 32, bLength = 32;
    // The session initialized last encrypts first. If its key had replaced the other one's, `a`
    // would come out under key2 and not match.
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(other, input, 32, b, &bLength));
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(session, input, 32, a, &aLength));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(a), 32)), Hex(Sm4(key1, "", data32, true)));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(b), 32)), Hex(Sm4(key2, "", data32, true)));
}

TEST_F(Sm1Sm3Test, KeyCreationRulesAndTheThirtyTwoRows) {
    CK_OBJECT_HANDLE key = 0;
    // 24 bytes are not an SM1 key, which has 16.
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, MakeKey(std::string(24, 'k'), &key));
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_ATTRIBUTE noType[] = {{CKA_CLASS, &secret, sizeof secret},
                             {CKA_VALUE, const_cast<char *>(key1.data()), 16}};
    EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE, p11->C_CreateObject(session, noType, 2, &key));
    // CKA_VALUE is missing here too, but the wrong key type is what gets answered.
    CK_ATTRIBUTE rsaType[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &rsa, sizeof rsa}};
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, p11->C_CreateObject(session, rsaType, 2, &key));
    // All 32 must fit, so the three refused templates above took no row. The next key finds the
    // table full and gets CKR_DEVICE_MEMORY.
    std::vector<CK_OBJECT_HANDLE> keys(32);
    for (CK_OBJECT_HANDLE &made : keys) ASSERT_CKR(CKR_OK, MakeKey(key1, &made));
    EXPECT_CKR(CKR_DEVICE_MEMORY, MakeKey(key1, &key));
    // C_Finalize frees the rows of the key objects it releases.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    // C_Finalize ended the old session along with its keys, so the handle has to be replaced
    // before MakeKey uses it.
    session = Open(CKF_RW_SESSION);
    // Filling all 32 rows again shows that each of them was freed; one row kept back would make
    // the last creation fail.
    for (CK_OBJECT_HANDLE &made : keys) ASSERT_CKR(CKR_OK, MakeKey(key2, &made));
    EXPECT_CKR(CKR_DEVICE_MEMORY, MakeKey(key2, &key));
    // Without a reachable device no row is taken.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    session = Open(CKF_RW_SESSION);
    // Making a key connects to the device, so a failed connection fails C_CreateObject. The
    // failure holds for one call, and the next creation succeeds.
    device.failCall("SKF_ConnectDev", 1, SAR_FAIL);
    EXPECT_CKR(CKR_GENERAL_ERROR, MakeKey(key1, &key));
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
}

TEST_F(Sm1Sm3Test, KeysThatAreNotSecretKeysAndFailedInits) {
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0};
    // A key handle the session cannot find: every init answers for the key,
    // and an object that is no SM1 key is of the wrong type.
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, p11->C_EncryptInit(session, &ecb, 999));
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, p11->C_DecryptInit(session, &ecb, 999));
    // Taking the first entry relies on the fixture's token having a certificate that a session
    // without login can see.
    CK_OBJECT_HANDLE certificate = FindClass(session, CKO_CERTIFICATE)[0];
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_EncryptInit(session, &ecb, certificate));
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    ULONG before = device.openHandles(SOFTSKF_HANDLE_ALL);
    // The steps of the init in their order, so each failure comes with more to undo: nothing yet,
    // then the connection, then the key handle too.
    for (const char *function : {"SKF_ConnectDev", "SKF_SetSymmKey", "SKF_EncryptInit"}) {
        SCOPED_TRACE(function);
        device.failCall(function, 1, SAR_FAIL);
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_EncryptInit(session, &ecb, key));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        CK_BYTE out[16];
        CK_ULONG length = 16;
        // Shows that the failed init did not leave the session with a half-started encryption.
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_EncryptFinal(session, out, &length));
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
    // The same call as before, now without the device failure: it is refused because the operation
    // is gone, not because the device fails again.
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Encrypt(session, input, 32, out, &length));
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &ecb, key));
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(session, input, 32, out, &length));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
}

// SM1 pads nothing: data that is not whole 16-byte blocks is refused before
// the device is asked, as too long or short data (encrypting) or encrypted
// data (decrypting); the refusal ends the operation and closes its handles.
TEST_F(Sm1Sm3Test, DataThatIsNotWholeBlocksIsOutOfRange) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    CK_BYTE iv[16] = {0};
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0}, cbc = {CKM_SM1_CBC, iv, sizeof iv};
    // 33 bytes is the longest input used. The output buffer of 64 has room for any of the cases,
    // so a refusal can come from the data length alone.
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
             // 5 bytes are less than a block, so the update accepts them and puts out nothing; the
             // final call is the one that finds them left over.
             length = 64;
             CK_RV rv = p11->C_EncryptUpdate(session, data, 5, out, &length);
             // CKR_GENERAL_ERROR is no case's expected answer, so a wrong update fails the case
             // instead of passing unnoticed.
             if (rv != CKR_OK || length != 0) return CKR_GENERAL_ERROR;
             length = 64;
             return p11->C_EncryptFinal(session, out, &length);
         },
         CKR_DATA_LEN_RANGE},
        {"ECB decrypt 20 then final", &ecb, false,
         [&] {
             // Of 20 bytes the first 16 are decrypted and put out; the remaining 4 make the final
             // call refuse.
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
        // Taken after the init. Encrypt and decrypt calls are added up, so one comparison serves
        // cases of either direction; an unchanged sum means the refusal came before the device was
        // asked.
        const ULONG oneShots = device.callCount("SKF_Encrypt") + device.callCount("SKF_Decrypt");
        const ULONG finals = device.callCount("SKF_EncryptFinal") + device.callCount("SKF_DecryptFinal");
        EXPECT_CKR(c.expected, c.call());
        EXPECT_EQ(device.callCount("SKF_Encrypt") + device.callCount("SKF_Decrypt"), oneShots);
        EXPECT_EQ(device.callCount("SKF_EncryptFinal") + device.callCount("SKF_DecryptFinal"), finals);
        // The baseline was taken before any init, so the refused call itself must have closed the
        // operation's handles.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        length = 64;
        // The length is set back first because the refused call may have changed it.
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, c.encrypt ? p11->C_EncryptFinal(session, out, &length)
                                                            : p11->C_DecryptFinal(session, out, &length));
    }
}

// Every device call of an SM1 or SM3 operation made to fail in turn: the
// call answers CKR_GENERAL_ERROR and ends the operation, closing what it
// held, and a new operation completes correctly.
TEST_F(Sm1Sm3Test, EveryDeviceCallOfAnOperationMayFail) {
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(key1, &key));
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0}, sm3 = {CKM_SM3, nullptr, 0};
    std::string encrypted = Sm4(key1, "", data32, true);
    CK_BYTE_PTR plain = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data32.data()));
    CK_BYTE_PTR cipher = reinterpret_cast<CK_BYTE_PTR>(encrypted.data());
    CK_BYTE out[32];
    CK_ULONG length = 0;
    const struct {
        const char *function;
        // init and call are kept apart and reset their own length, as both run twice: once for the
        // failure, once for the operation that succeeds after it.
        std::function<CK_RV()> init, call;
        std::string expected;
    } cases[] = {
        {"SKF_Encrypt", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_Encrypt(session, plain, 32, out, &length); }, encrypted},
        {"SKF_EncryptUpdate", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_EncryptUpdate(session, plain, 32, out, &length); }, encrypted},
        {"SKF_EncryptFinal", [&] { return p11->C_EncryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_EncryptFinal(session, out, &length); }, ""},
        {"SKF_Decrypt", [&] { return p11->C_DecryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_Decrypt(session, cipher, 32, out, &length); }, data32},
        {"SKF_DecryptUpdate", [&] { return p11->C_DecryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_DecryptUpdate(session, cipher, 32, out, &length); }, data32},
        {"SKF_DecryptFinal", [&] { return p11->C_DecryptInit(session, &ecb, key); },
         [&] { return length = 32, p11->C_DecryptFinal(session, out, &length); }, ""},
        {"SKF_Digest", [&] { return p11->C_DigestInit(session, &sm3); },
         [&] { return length = 32, p11->C_Digest(session, plain, 3, out, &length); }, Sm3("thi")},
        {"SKF_DigestUpdate", [&] { return p11->C_DigestInit(session, &sm3); },
         [&] { return length = 0, p11->C_DigestUpdate(session, plain, 3); }, ""},
        {"SKF_DigestFinal", [&] { return p11->C_DigestInit(session, &sm3); },
         [&] { return length = 32, p11->C_DigestFinal(session, out, &length); }, Sm3("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_CKR(CKR_OK, c.init());
        // Both counts are taken with the operation already open: `open` includes its connection
        // and its key or hash handle.
        ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL), connects = device.callCount("SKF_ConnectDev");
        device.failCall(c.function, 1, SAR_FAIL);
        EXPECT_CKR(CKR_GENERAL_ERROR, c.call());
        // The failure ends the operation: its connection and key or hash
        // handle are closed, and a new init starts afresh.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open - 2);
        // Here the call itself answers that no operation is running, without opening a connection.
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, c.call());
        ASSERT_CKR(CKR_OK, c.init());
        ASSERT_CKR(CKR_OK, c.call());
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(out), length)), Hex(c.expected));
        // The one new connection is the second init's; the failed call did not try to reconnect.
        EXPECT_EQ(device.callCount("SKF_ConnectDev"), connects + 1);
        // Finish what an update left open, so every case ends with nothing open.
        if (std::string(c.function).find("Update") != std::string::npos) {
            // Room for the 32 bytes of an SM3 digest; the encrypting and decrypting finals put out
            // nothing after whole blocks.
            length = sizeof out;
            // Index 4 is the first letter after "SKF_": E is Encrypt. Decrypt and Digest share
            // their D and are told apart by the second letter, e or i.
            if (c.function[4] == 'E') p11->C_EncryptFinal(session, out, &length);
            if (c.function[4] == 'D' && c.function[5] == 'e') p11->C_DecryptFinal(session, out, &length);
            if (c.function[5] == 'i') p11->C_DigestFinal(session, out, &length);
        }
        // The operation's connection and its key or hash handle are gone.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open - 2);
    }
}

}  // namespace
