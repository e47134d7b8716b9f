// SM4 through the module: the published test vector, data of every size the
// applications use checked against the host's computation in one call and in
// parts, and SM1 and SM4 telling themselves apart.
#include "cipher_fixture.h"

namespace {

using test_helpers::Hex;

std::string Bytes(const char *hex) {
    std::string out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        out.push_back(char(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

class Sm4Test : public CipherSessionTest {};

// GB/T 32907's example: the key and the plain text are the same block.
TEST_F(Sm4Test, ThePublishedVector) {
    const std::string block = Bytes("0123456789abcdeffedcba9876543210");
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(CKK_SM4, block, &key));
    CK_RV rv;
    std::string encrypted = Crypt(session, CKM_SM4_ECB, "", key, block, true, &rv);
    ASSERT_CKR(CKR_OK, rv);
    EXPECT_EQ(Hex(encrypted), "681edf34d206965e86b3e94f536e4246");
    EXPECT_EQ(Hex(Crypt(session, CKM_SM4_ECB, "", key, encrypted, false, &rv)), Hex(block));
    EXPECT_CKR(CKR_OK, rv);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_KEY), 0u);
}

// A module that handed the device the other cipher's identifier would give
// the other cipher's output: the software token's SM1 differs from SM4.
TEST_F(Sm4Test, Sm1AndSm4DifferForTheSameKeyAndData) {
    const std::string value = "0123456789abcdef", iv = "initial vector!!";
    const std::string data = "thirty-two bytes of plain text!!";
    CK_OBJECT_HANDLE sm1 = 0, sm4 = 0;
    ASSERT_CKR(CKR_OK, MakeKey(CKK_SM1, value, &sm1));
    ASSERT_CKR(CKR_OK, MakeKey(CKK_SM4, value, &sm4));
    const struct {
        CK_MECHANISM_TYPE sm1, sm4;
        std::string iv;
    } modes[] = {{CKM_SM1_ECB, CKM_SM4_ECB, ""}, {CKM_SM1_CBC, CKM_SM4_CBC, iv}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.iv.empty() ? "ECB" : "CBC");
        CK_RV rv1, rv4;
        std::string bySm1 = Crypt(session, mode.sm1, mode.iv, sm1, data, true, &rv1);
        std::string bySm4 = Crypt(session, mode.sm4, mode.iv, sm4, data, true, &rv4);
        ASSERT_CKR(CKR_OK, rv1);
        ASSERT_CKR(CKR_OK, rv4);
        EXPECT_NE(Hex(bySm1), Hex(bySm4));
        EXPECT_EQ(Hex(bySm1), Hex(Sm1StandIn(value, mode.iv, data, true)));
        EXPECT_EQ(Hex(bySm4), Hex(Sm4(value, mode.iv, data, true)));
    }
}

// Data of 16 bytes up to 1 MiB in ECB and CBC, encrypted and decrypted in
// one call and in parts of 1000 bytes (which leave parts of blocks between
// the calls), each checked against the host; decryption takes the host's
// ciphertext.
class CipherSizesTest : public BlockCipherTest {};

TEST_P(CipherSizesTest, EverySizeInOneCallAndInParts) {
    const std::string value = "0123456789abcdef", iv = "initial vector!!";
    CK_OBJECT_HANDLE key = 0;
    ASSERT_CKR(CKR_OK, MakeKey(value, &key));
    const ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    for (size_t size : {size_t(16), size_t(1024), size_t(64 * 1024), size_t(1024 * 1024)}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; i++) data[i] = char((i * 131 + i / 256) & 0xFF);
        for (const std::string &modeIv : {std::string(), iv}) {
            const CK_MECHANISM_TYPE mechanism = modeIv.empty() ? GetParam().ecb : GetParam().cbc;
            const std::string encrypted = Reference(value, modeIv, data, true);
            for (bool inParts : {false, true}) {
                SCOPED_TRACE(std::to_string(size) + (modeIv.empty() ? " ECB" : " CBC") +
                             (inParts ? " in parts" : " in one call"));
                CK_RV rv;
                std::string out = inParts
                                      ? CryptInParts(session, mechanism, modeIv, key, data, true, 1000, &rv)
                                      : Crypt(session, mechanism, modeIv, key, data, true, &rv);
                ASSERT_CKR(CKR_OK, rv);
                EXPECT_TRUE(out == encrypted) << "the encryption differs from the host's";
                out = inParts ? CryptInParts(session, mechanism, modeIv, key, encrypted, false, 1000, &rv)
                              : Crypt(session, mechanism, modeIv, key, encrypted, false, &rv);
                ASSERT_CKR(CKR_OK, rv);
                EXPECT_TRUE(out == data) << "the decryption of the host's ciphertext differs";
                EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherSizesTest, ::testing::ValuesIn(kBlockCiphers), BlockCipherName);

}  // namespace
