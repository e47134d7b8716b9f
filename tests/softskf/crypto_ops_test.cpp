// Symmetric ciphers (SM1 carried out with SM4, SM4) and digests, checked
// against OpenSSL, with the length-query and block rules.
#include <openssl/evp.h>
#include <string.h>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Checks the device's symmetric ciphers and digests by computing the same result with OpenSSL and
// comparing bytes. The fixture connects to a new device and lays out one key, one IV and a 64-byte
// plaintext; the tests make key or hash handles on a connection, initialise them, feed data and
// close them. The expected bytes for SM1 as well as SM4 come from the SM4 helper here, which runs
// without padding so that whole blocks keep their length. Output calls take a null buffer as a
// size query. Key and hash handles end with the connection they were made on.
std::vector<BYTE> OpenSslSm4(bool cbc, bool encrypt, const BYTE *key, const BYTE *iv,
                             const std::vector<BYTE> &in) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // A cipher update can write up to a block more than it was given, so 16 spare bytes are
    // allowed; the resize at the end cuts the vector to what was written.
    std::vector<BYTE> out(in.size() + 16);
    int length = 0, tail = 0;
    EVP_CipherInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key, iv, encrypt ? 1 : 0);
    // Padding is changed after the init call, once the context has its cipher. With it off, 64
    // bytes in give 64 bytes out; left on, encryption would append a whole extra block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + length, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

class CryptoTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        device_ = Connect("DEV1");
        for (size_t i = 0; i < sizeof key_; ++i) key_[i] = static_cast<BYTE>(0x10 + i);
        // The values wrap at 256 (i = 37 gives 259, stored as 3). As 7 is odd, no value repeats
        // among the 64, so swapped or repeated blocks would show in a comparison.
        for (size_t i = 0; i < 64; ++i) plain_.push_back(static_cast<BYTE>(i * 7));
        memset(&param_, 0, sizeof param_);
        for (int i = 0; i < 16; ++i) param_.IV[i] = static_cast<BYTE>(0xA0 + i);
        param_.IVLen = 16;
    }
    // The connection is closed before the base class cleans up. A test stopped early by an ASSERT
    // may leave key or hash handles open, and those go with the connection.
    void TearDown() override {
        EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        StoreTest::TearDown();
    }
    DEVHANDLE device_ = nullptr;
    BYTE key_[16];
    std::vector<BYTE> plain_;
    BLOCKCIPHERPARAM param_;
};

// Pairs an algorithm with the mode the OpenSSL side must use: true chains blocks from the IV,
// false is ECB, where the IV has no effect.
struct CipherCase {
    ULONG algorithm;
    bool cbc;
};
const CipherCase kCiphers[] = {
    {SGD_SM1_ECB, false}, {SGD_SM1_CBC, true}, {SGD_SM4_ECB, false}, {SGD_SM4_CBC, true}};

// Runs one key handle through encryption, decryption and a refused length, which also shows that a
// handle can be initialised again, in either direction, once its operation has ended.
TEST_F(CryptoTest, OneShotMatchesOpenSslAndDecryptInverts) {
    for (const CipherCase &c : kCiphers) {
        HANDLE key = nullptr;
        ASSERT_EQ(SKF_SetSymmKey(device_, key_, c.algorithm, &key), SAR_OK);
        std::vector<BYTE> expected = OpenSslSm4(c.cbc, true, key_, param_.IV, plain_);
        ASSERT_EQ(SKF_EncryptInit(key, param_), SAR_OK);
        ULONG length = 0;
        ASSERT_EQ(SKF_Encrypt(key, plain_.data(), 64, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, 64u);
        std::vector<BYTE> cipher(64);
        // One byte short of the 64 needed: the call must refuse and overwrite length with the
        // needed size, which the next call then uses as its buffer size.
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
        EXPECT_EQ(back, plain_);
        // 17 bytes are one block and one byte over. A one-shot call has no later data to complete
        // the second block, so the length itself is refused even though the buffer is large
        // enough.
        ASSERT_EQ(SKF_EncryptInit(key, param_), SAR_OK);
        length = 64;
        EXPECT_EQ(SKF_Encrypt(key, plain_.data(), 17, cipher.data(), &length), SAR_INDATALENERR);
        EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
    }
}

TEST_F(CryptoTest, UpdatesInUnevenPiecesGiveTheSameBytes) {
    // The pieces add up to 64 but do not follow block borders: 5 bytes complete no block, 27 more
    // bring the total to 32, and the empty piece must change nothing.
    const std::vector<ULONG> pieces = {5, 27, 0, 16, 16};
    for (const CipherCase &c : kCiphers) {
        for (bool encrypt : {true, false}) {
            HANDLE key = nullptr;
            ASSERT_EQ(SKF_SetSymmKey(device_, key_, c.algorithm, &key), SAR_OK);
            // For decryption the plaintext is treated as ciphertext. Without padding there is no
            // format to check, so 64 arbitrary bytes decrypt to a definite result on both sides.
            std::vector<BYTE> expected = OpenSslSm4(c.cbc, encrypt, key_, param_.IV, plain_);
            ASSERT_EQ(encrypt ? SKF_EncryptInit(key, param_) : SKF_DecryptInit(key, param_), SAR_OK);
            auto update = encrypt ? SKF_EncryptUpdate : SKF_DecryptUpdate;
            std::vector<BYTE> out;
            ULONG offset = 0;
            for (ULONG piece : pieces) {
                ULONG length = 0;
                ASSERT_EQ(update(key, plain_.data() + offset, piece, nullptr, &length), SAR_OK);
                // The extra byte keeps data() from being null when the query answers 0; a null
                // pointer would turn the real call below into another query.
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
            // The pieces end on a block border, so nothing is left to deliver. The query sets
            // length to 0, and the real call must succeed even with that as its stated buffer
            // size.
            ASSERT_EQ(final(key, nullptr, &length), SAR_OK);
            EXPECT_EQ(length, 0u);
            ASSERT_EQ(final(key, tail, &length), SAR_OK);
            EXPECT_EQ(out, expected) << std::hex << c.algorithm << (encrypt ? " encrypt" : " decrypt");
            EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
        }
    }
}

TEST_F(CryptoTest, PartialBlockAtFinalAndBadParameters) {
    HANDLE key = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(device_, key_, 0x999, &key), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_SetSymmKey(device_, nullptr, SGD_SM1_ECB, &key), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_SetSymmKey(nullptr, key_, SGD_SM1_ECB, &key), SAR_INVALIDHANDLEERR);
    ASSERT_EQ(SKF_SetSymmKey(device_, key_, SGD_SM1_CBC, &key), SAR_OK);
    // An IV of 8 bytes is refused for CBC, and the failed init must leave the handle without an
    // operation, which the update below confirms.
    BLOCKCIPHERPARAM shortIv = param_;
    shortIv.IVLen = 8;
    EXPECT_EQ(SKF_EncryptInit(key, shortIv), SAR_INVALIDPARAMERR);
    BYTE out[64];
    ULONG length = sizeof out;
    EXPECT_EQ(SKF_EncryptUpdate(key, plain_.data(), 16, out, &length), SAR_NOTINITIALIZEERR);
    ASSERT_EQ(SKF_EncryptInit(key, param_), SAR_OK);
    // Of the 20 bytes, 16 come out as one block and 4 stay held back. With no padding to fill them
    // up, the final call has to report a length error.
    ASSERT_EQ(SKF_EncryptUpdate(key, plain_.data(), 20, out, &length), SAR_OK);
    EXPECT_EQ(length, 16u);
    length = sizeof out;
    EXPECT_EQ(SKF_EncryptFinal(key, out, &length), SAR_INDATALENERR);
    EXPECT_EQ(SKF_EncryptUpdate(key, plain_.data(), 12, nullptr, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
    // The handle is dead after its first close, so closing it again is an error and not a silent
    // success.
    EXPECT_EQ(SKF_CloseHandle(key), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(device_), SAR_INVALIDHANDLEERR) << "CloseHandle is for key and hash handles";
}

TEST_F(CryptoTest, DigestsMatchOpenSsl) {
    struct Case {
        ULONG algorithm;
        const EVP_MD *md;
    } cases[] = {{SGD_SM3, EVP_sm3()}, {SGD_SHA1, EVP_sha1()}, {SGD_SHA256, EVP_sha256()}};
    const char message[] = "abc and then some more bytes to hash";
    // Counts 36 bytes, without the terminating zero, so both sides hash the same text. The pieced
    // run below splits them into 10, 0 and 26.
    ULONG messageLength = static_cast<ULONG>(strlen(message));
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
        // One byte less than the digest needs, for example 19 for SHA-1. The refusal must keep the
        // hash usable, because the next call still has to deliver the right digest.
        length = expectedLength - 1;
        EXPECT_EQ(SKF_Digest(hash, data, messageLength, out, &length), SAR_BUFFER_TOO_SMALL);
        length = sizeof out;
        ASSERT_EQ(SKF_Digest(hash, data, messageLength, out, &length), SAR_OK);
        EXPECT_EQ(Hex(out, length), Hex(expected, expectedLength));
        EXPECT_EQ(SKF_DigestUpdate(hash, data, 1), SAR_NOTINITIALIZEERR) << "the digest was delivered";
        EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);

        ASSERT_EQ(SKF_DigestInit(device_, c.algorithm, nullptr, nullptr, 0, &hash), SAR_OK);
        ASSERT_EQ(SKF_DigestUpdate(hash, data, 10), SAR_OK);
        ASSERT_EQ(SKF_DigestUpdate(hash, data + 10, 0), SAR_OK);
        ASSERT_EQ(SKF_DigestUpdate(hash, data + 10, messageLength - 10), SAR_OK);
        // The size query at the end must not finish the hash: the second final call still delivers
        // the digest, using the queried length as its buffer size.
        length = 0;
        ASSERT_EQ(SKF_DigestFinal(hash, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, expectedLength);
        ASSERT_EQ(SKF_DigestFinal(hash, out, &length), SAR_OK);
        EXPECT_EQ(Hex(out, length), Hex(expected, expectedLength));
        EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    }
    HANDLE hash = nullptr;
    EXPECT_EQ(SKF_DigestInit(device_, 0x77, nullptr, nullptr, 0, &hash), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(CryptoTest, KeyAndHashHandlesDieWithTheirConnection) {
    // A second connection to the same device, beside the fixture's own. The counts of 1 below
    // cover the whole process, so they rely on the fixture opening no key or hash handle.
    DEVHANDLE other = Connect("DEV1");
    HANDLE key = nullptr, hash = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(other, key_, SGD_SM1_ECB, &key), SAR_OK);
    ASSERT_EQ(SKF_DigestInit(other, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_KEY), 1u);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_HASH), 1u);
    ASSERT_EQ(SKF_DisConnectDev(other), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_KEY), 0u);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_HASH), 0u);
    // The old handle values are used after the disconnect on purpose: they must be recognised as
    // unknown, not treated as live objects.
    EXPECT_EQ(SKF_EncryptInit(key, param_), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DigestUpdate(hash, key_, 1), SAR_INVALIDHANDLEERR);
}

}  // namespace
}  // namespace softskf_test
