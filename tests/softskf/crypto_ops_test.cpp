// Symmetric ciphers (SM4, and SM1 carried out with its stand-in) and
// digests, checked against OpenSSL, with the length-query and block rules.
#include <openssl/evp.h>
#include <string.h>

#include <string>

#include "tests/module/host_ciphers.h"
#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Checks the SKF cipher and digest calls byte for byte against a second computation made on the
// host. The fixture connects to DEV1 and gives each test the same key, data and IV, while a table
// pairs the cipher identifiers with their reference functions. A cipher handle gets its key first,
// then an init, then either a single call or updates and a final; a digest handle comes straight
// from its init. Calls with a null output buffer only ask for the length, and several tests then
// make the real call on the same handle to show that asking consumed nothing.
class CryptoTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        device_ = Connect("DEV1");
        for (size_t i = 0; i < sizeof key_; ++i) key_[i] = static_cast<BYTE>(0x10 + i);
        // The product wraps at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, all 64 bytes differ,
        // and so do the four blocks: a block repeated or moved by mistake changes the result.
        for (size_t i = 0; i < 64; ++i) plain_.push_back(static_cast<BYTE>(i * 7));
        // Has to come before the IV is filled in. It sets the fields that no test assigns to zero,
        // so that no call sees indeterminate values.
        memset(&param_, 0, sizeof param_);
        for (int i = 0; i < 16; ++i) param_.IV[i] = static_cast<BYTE>(0xA0 + i);
        param_.IVLen = 16;
    }
    void TearDown() override {
        // A test must leave this connection usable: one that closes device_ or loses it fails
        // here. The disconnect comes before the base class takes down its part.
        EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        StoreTest::TearDown();
    }
    DEVHANDLE device_ = nullptr;
    BYTE key_[16];
    std::vector<BYTE> plain_;
    BLOCKCIPHERPARAM param_;
};

struct CipherCase {
    ULONG algorithm;
    // Decides whether the reference function receives the IV. An empty IV is the only sign of ECB
    // that it gets, as its signature has no mode.
    bool cbc;
    // The host's computation: OpenSSL's SM4, or the SM1 stand-in.
    std::string (*reference)(const std::string &key, const std::string &iv, const std::string &data,
                             bool encrypt);
};
const CipherCase kCiphers[] = {{SGD_SM1_ECB, false, Sm1StandIn},
                               {SGD_SM1_CBC, true, Sm1StandIn},
                               {SGD_SM4_ECB, false, Sm4},
                               {SGD_SM4_CBC, true, Sm4}};

// Reads exactly 16 bytes from key, and 16 from iv for a CBC case, with no length to check against.
// The input should be whole blocks, as nothing is padded here.
std::vector<BYTE> Expected(const CipherCase &c, bool encrypt, const BYTE *key, const BYTE *iv,
                           const std::vector<BYTE> &in) {
    const std::string out =
        c.reference(std::string(reinterpret_cast<const char *>(key), 16),
                    c.cbc ? std::string(reinterpret_cast<const char *>(iv), 16) : std::string(),
                    std::string(in.begin(), in.end()), encrypt);
    return std::vector<BYTE>(out.begin(), out.end());
}

// The output of a one-shot encryption with the algorithm, or empty.
std::vector<BYTE> EncryptOnce(DEVHANDLE device, ULONG algorithm, BYTE *key, const BLOCKCIPHERPARAM &param,
                              std::vector<BYTE> data) {
    HANDLE handle = nullptr;
    // Cipher text is as long as the plain text because nothing is padded, so a buffer of the
    // input's size is enough for whole blocks.
    std::vector<BYTE> out(data.size());
    ULONG length = static_cast<ULONG>(out.size());
    // The chain stops at the first call that fails, so a later call never works on a handle that
    // was not set up.
    bool done =
        SKF_SetSymmKey(device, key, algorithm, &handle) == SAR_OK &&
        SKF_EncryptInit(handle, param) == SAR_OK &&
        SKF_Encrypt(handle, data.data(), static_cast<ULONG>(data.size()), out.data(), &length) == SAR_OK;
    // Also reached when the init or the encryption failed, so a failed attempt leaves no key
    // handle open. The handle starts as null to tell that case from a key that was never set.
    if (handle != nullptr) SKF_CloseHandle(handle);
    // The length counts only after success. Callers recognise a failure by the empty result, so
    // they should compare sizes before they compare contents.
    out.resize(done ? length : 0);
    return out;
}

// One key handle serves three operations in turn: an encryption, a decryption and an encryption
// that is refused. Each needs its own init, since a completed one-shot call leaves the handle
// without an operation.
TEST_F(CryptoTest, OneShotMatchesOpenSslAndDecryptInverts) {
    for (const CipherCase &c : kCiphers) {
        HANDLE key = nullptr;
        ASSERT_EQ(SKF_SetSymmKey(device_, key_, c.algorithm, &key), SAR_OK);
        std::vector<BYTE> expected = Expected(c, true, key_, param_.IV, plain_);
        ASSERT_EQ(SKF_EncryptInit(key, param_), SAR_OK);
        ULONG length = 0;
        ASSERT_EQ(SKF_Encrypt(key, plain_.data(), 64, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, 64u);
        std::vector<BYTE> cipher(64);
        // One byte less than the 64 needed. The refusal must write the needed size back into
        // length, and the successful call below relies on that value as its buffer size.
        length = 63;
        EXPECT_EQ(SKF_Encrypt(key, plain_.data(), 64, cipher.data(), &length), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 64u);
        ASSERT_EQ(SKF_Encrypt(key, plain_.data(), 64, cipher.data(), &length), SAR_OK)
            << "queries consumed nothing";
        EXPECT_EQ(cipher, expected) << std::hex << c.algorithm;
        EXPECT_EQ(SKF_Encrypt(key, plain_.data(), 64, cipher.data(), &length), SAR_NOTINITIALIZEERR)
            << "a one-shot call ends the operation";
        ASSERT_EQ(SKF_DecryptInit(key, param_), SAR_OK);
        std::vector<BYTE> back(64);
        length = 64;
        ASSERT_EQ(SKF_Decrypt(key, cipher.data(), 64, back.data(), &length), SAR_OK);
        // The refused encryption above was also given cipher as its output, so getting the plain
        // text back shows too that the refusal left the buffer alone.
        EXPECT_EQ(back, plain_);
        ASSERT_EQ(SKF_EncryptInit(key, param_), SAR_OK);
        length = 64;
        // 17 bytes are one block and one byte over. A one-shot call takes whole blocks only and
        // refuses the input instead of padding it.
        EXPECT_EQ(SKF_Encrypt(key, plain_.data(), 17, cipher.data(), &length), SAR_INDATALENERR);
        EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
    }
}

TEST_F(CryptoTest, UpdatesInUnevenPiecesGiveTheSameBytes) {
    // The pieces add up to 64. The first 5 bytes fill no block, the next 27 bring the total to 32
    // and complete two, the empty piece must change nothing, and the last two are one block each.
    const std::vector<ULONG> pieces = {5, 27, 0, 16, 16};
    for (const CipherCase &c : kCiphers) {
        // Decryption is fed plain_ as if it were cipher text. That works because a block cipher
        // can decrypt any block, and the reference does the same with encrypt set to false.
        for (bool encrypt : {true, false}) {
            HANDLE key = nullptr;
            ASSERT_EQ(SKF_SetSymmKey(device_, key_, c.algorithm, &key), SAR_OK);
            std::vector<BYTE> expected = Expected(c, encrypt, key_, param_.IV, plain_);
            ASSERT_EQ(encrypt ? SKF_EncryptInit(key, param_) : SKF_DecryptInit(key, param_), SAR_OK);
            auto update = encrypt ? SKF_EncryptUpdate : SKF_DecryptUpdate;
            std::vector<BYTE> out;
            ULONG offset = 0;
            for (ULONG piece : pieces) {
                ULONG length = 0;
                ASSERT_EQ(update(key, plain_.data() + offset, piece, nullptr, &length), SAR_OK);
                // The spare byte keeps data() from being null when the query answers 0, as it must
                // after 5 bytes. With a null pointer the next call would be another query, and the
                // piece would never be consumed.
                std::vector<BYTE> chunk(length + 1);
                ULONG asked = length;
                ASSERT_EQ(update(key, plain_.data() + offset, piece, chunk.data(), &length), SAR_OK);
                EXPECT_EQ(length, asked) << "the query told the real length";
                EXPECT_EQ(length % 16, 0u);
                out.insert(out.end(), chunk.begin(), chunk.begin() + length);
                offset += piece;
            }
            BYTE tail[16];
            ULONG length = sizeof tail;
            auto final = encrypt ? SKF_EncryptFinal : SKF_DecryptFinal;
            // The query sets length to 0, and the real final below goes in with that 0 as its
            // buffer size. It must still succeed, because 64 bytes leave no partial block behind.
            ASSERT_EQ(final(key, nullptr, &length), SAR_OK);
            EXPECT_EQ(length, 0u);
            ASSERT_EQ(final(key, tail, &length), SAR_OK);
            EXPECT_EQ(out, expected) << std::hex << c.algorithm << (encrypt ? " encrypt" : " decrypt");
            EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
        }
    }
}

// SM4 is SM4: the published example (key and plain text the same block).
// SM1's stand-in gives other bytes for the same key and data, in both
// modes, so that one identifier passed for the other shows.
TEST_F(CryptoTest, Sm4IsThePublishedCipherAndSm1IsAnother) {
    BYTE block[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                      0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::vector<BYTE> out =
        EncryptOnce(device_, SGD_SM4_ECB, block, param_, std::vector<BYTE>(block, block + 16));
    EXPECT_EQ(Hex(out.data(), out.size()), "681edf34d206965e86b3e94f536e4246");
    // Each entry pairs the two identifiers of one mode, so the ciphers are compared under equal
    // conditions.
    const struct { ULONG sm1, sm4; } modes[] = {{SGD_SM1_ECB, SGD_SM4_ECB}, {SGD_SM1_CBC, SGD_SM4_CBC}};
    for (const auto &mode : modes) {
        std::vector<BYTE> bySm1 = EncryptOnce(device_, mode.sm1, key_, param_, plain_);
        std::vector<BYTE> bySm4 = EncryptOnce(device_, mode.sm4, key_, param_, plain_);
        // The sizes are checked first because a failed encryption returns an empty vector, which
        // would differ from the other result and pass the comparison below for the wrong reason.
        ASSERT_EQ(bySm1.size(), plain_.size());
        ASSERT_EQ(bySm4.size(), plain_.size());
        EXPECT_NE(bySm1, bySm4) << std::hex << mode.sm1;
    }
}

TEST_F(CryptoTest, PartialBlockAtFinalAndBadParameters) {
    HANDLE key = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(device_, key_, 0x999, &key), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_SetSymmKey(device_, nullptr, SGD_SM1_ECB, &key), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_SetSymmKey(nullptr, key_, SGD_SM1_ECB, &key), SAR_INVALIDHANDLEERR);
    ASSERT_EQ(SKF_SetSymmKey(device_, key_, SGD_SM1_CBC, &key), SAR_OK);
    BLOCKCIPHERPARAM shortIv = param_;
    shortIv.IVLen = 8;
    // An IV of 8 bytes is refused, and the refused init must not leave an operation behind: the
    // update that follows finds none.
    EXPECT_EQ(SKF_EncryptInit(key, shortIv), SAR_INVALIDPARAMERR);
    BYTE out[64];
    ULONG length = sizeof out;
    EXPECT_EQ(SKF_EncryptUpdate(key, plain_.data(), 16, out, &length), SAR_NOTINITIALIZEERR);
    ASSERT_EQ(SKF_EncryptInit(key, param_), SAR_OK);
    // Of the 20 bytes, 16 come out as one block and 4 stay in the handle.
    ASSERT_EQ(SKF_EncryptUpdate(key, plain_.data(), 20, out, &length), SAR_OK);
    EXPECT_EQ(length, 16u);
    // The update left 16 in length, so the full buffer size has to be set again before the final.
    // The 4 bytes held back cannot form a block, and the final refuses them.
    length = sizeof out;
    EXPECT_EQ(SKF_EncryptFinal(key, out, &length), SAR_INDATALENERR);
    EXPECT_EQ(SKF_EncryptUpdate(key, plain_.data(), 12, nullptr, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(key), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(device_), SAR_INVALIDHANDLEERR) << "CloseHandle is for key and hash handles";
}

TEST_F(CryptoTest, DigestsMatchOpenSsl) {
    struct Case {
        ULONG algorithm;
        const EVP_MD *md;
    } cases[] = {{SGD_SM3, EVP_sm3()}, {SGD_SHA1, EVP_sha1()}, {SGD_SHA256, EVP_sha256()}};
    const char message[] = "abc and then some more bytes to hash";
    ULONG messageLength = static_cast<ULONG>(strlen(message));
    // The digest calls take a non-const pointer, while the message is a constant; the cast only
    // bridges that.
    BYTE *data = reinterpret_cast<BYTE *>(const_cast<char *>(message));
    for (const Case &c : cases) {
        BYTE expected[64];
        unsigned int expectedLength = 0;
        EVP_Digest(message, messageLength, expected, &expectedLength, c.md, nullptr);
        HANDLE hash = nullptr;
        ASSERT_EQ(SKF_DigestInit(device_, c.algorithm, nullptr, nullptr, 0, &hash), SAR_OK);
        ULONG length = 0;
        ASSERT_EQ(SKF_Digest(hash, data, messageLength, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, expectedLength);
        BYTE out[64];
        // One byte short of the digest: 31 for SM3 and SHA-256, 19 for SHA-1. This refusal must
        // not end the operation or hash the message, or the full call below would fail or give
        // another digest.
        length = expectedLength - 1;
        EXPECT_EQ(SKF_Digest(hash, data, messageLength, out, &length), SAR_BUFFER_TOO_SMALL);
        length = sizeof out;
        ASSERT_EQ(SKF_Digest(hash, data, messageLength, out, &length), SAR_OK);
        EXPECT_EQ(Hex(out, length), Hex(expected, expectedLength));
        EXPECT_EQ(SKF_DigestUpdate(hash, data, 1), SAR_NOTINITIALIZEERR) << "the digest was delivered";
        EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);

        ASSERT_EQ(SKF_DigestInit(device_, c.algorithm, nullptr, nullptr, 0, &hash), SAR_OK);
        ASSERT_EQ(SKF_DigestUpdate(hash, data, 10), SAR_OK);
        // An empty update between two real ones must add nothing. The message is 36 bytes long, so
        // the pieces are 10, 0 and 26.
        ASSERT_EQ(SKF_DigestUpdate(hash, data + 10, 0), SAR_OK);
        ASSERT_EQ(SKF_DigestUpdate(hash, data + 10, messageLength - 10), SAR_OK);
        length = 0;
        ASSERT_EQ(SKF_DigestFinal(hash, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, expectedLength);
        // Passes the length from the query as the buffer size, so a buffer of exactly the digest's
        // size has to be accepted.
        ASSERT_EQ(SKF_DigestFinal(hash, out, &length), SAR_OK);
        EXPECT_EQ(Hex(out, length), Hex(expected, expectedLength));
        EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    }
    HANDLE hash = nullptr;
    EXPECT_EQ(SKF_DigestInit(device_, 0x77, nullptr, nullptr, 0, &hash), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(CryptoTest, KeyAndHashHandlesDieWithTheirConnection) {
    // A second connection to the same device. device_ stays connected throughout, so only the
    // disconnect of this one can explain why the handles vanish.
    DEVHANDLE other = Connect("DEV1");
    HANDLE key = nullptr, hash = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(other, key_, SGD_SM1_ECB, &key), SAR_OK);
    ASSERT_EQ(SKF_DigestInit(other, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_KEY), 1u);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_HASH), 1u);
    ASSERT_EQ(SKF_DisConnectDev(other), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_KEY), 0u);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_HASH), 0u);
    // The old handle values are used on purpose. Calls on them must be refused, not reach the key
    // or hash that went away with the connection.
    EXPECT_EQ(SKF_EncryptInit(key, param_), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DigestUpdate(hash, key_, 1), SAR_INVALIDHANDLEERR);
}

}  // namespace
}  // namespace softskf_test
