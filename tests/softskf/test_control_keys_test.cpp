// The test control that reads a container's private key: only for the
// verified user, the key of the container and usage asked for, and the
// length rules of the interface.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

class PrivateKeyControlTest : public StoreTest {
protected:
    // The base SetUp comes first because it picks the store that the commands and SKF calls below
    // work on. The containers give the tests three cases: no key, an RSA key and an SM2 key.
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"empty"},
                                                   {"rsa", "--rsa", "1024", "--user-pin", kUserPin},
                                                   {"sm2", "--sm2", "--user-pin", kUserPin}}) {
            std::vector<std::string> command = {"container", "DEV1"};
            command.insert(command.end(), args.begin(), args.end());
            CommandResult result = Cli(command);
            ASSERT_EQ(result.status, 0) << result.err;
        }
        device_ = Connect("DEV1");
        app_ = OpenFirstApplication(device_);
    }
    // The application is closed before its device, and both before the base TearDown, which
    // expects no handle of any kind to be open.
    void TearDown() override {
        EXPECT_EQ(SKF_CloseApplication(app_), SAR_OK);
        EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        StoreTest::TearDown();
    }
    void Login() {
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, const_cast<char *>(kUserPin), &retries), SAR_OK);
    }
    // The key the control gives, parsed; null when it gives none.
    static Pkey ReadKey(const char *container) {
        // The first call passes no buffer and only learns the length; the second fills a buffer of
        // that size. A refusal becomes null here, so a test that needs the code calls the control
        // itself.
        ULONG length = 0;
        if (softskf_test_private_key("DEV1", container, TRUE, nullptr, &length) != SAR_OK) return nullptr;
        std::vector<BYTE> der(length);
        if (softskf_test_private_key("DEV1", container, TRUE, der.data(), &length) != SAR_OK) return nullptr;
        // d2i_AutoPrivateKey moves the pointer it is given, so it gets a separate one. Bytes that
        // do not parse also end as null.
        const unsigned char *in = der.data();
        return Pkey(d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(der.size())));
    }
    // The container's signing public key as the device exports it: the
    // modulus, or the point's coordinates, right-aligned as in the blobs.
    std::string ExportedPublic(const char *name) {
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_OpenContainer(app_, const_cast<char *>(name), &container), SAR_OK);
        BYTE blob[sizeof(RSAPUBLICKEYBLOB) + sizeof(ECCPUBLICKEYBLOB)] = {};
        ULONG length = sizeof blob;
        EXPECT_EQ(SKF_ExportPublicKey(container, TRUE, blob, &length), SAR_OK);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
        if (length == sizeof(RSAPUBLICKEYBLOB)) {
            const auto *rsa = reinterpret_cast<const RSAPUBLICKEYBLOB *>(blob);
            return Hex(rsa->Modulus, sizeof rsa->Modulus);
        }
        // Skips the first 32 bytes of each coordinate field and keeps the next 32, enough for a
        // 256-bit coordinate.
        const auto *ecc = reinterpret_cast<const ECCPUBLICKEYBLOB *>(blob);
        return Hex(ecc->XCoordinate + 32, 32) + Hex(ecc->YCoordinate + 32, 32);
    }
    // The same of a parsed private key.
    static std::string PublicOf(EVP_PKEY *key) {
        if (EVP_PKEY_is_a(key, "RSA")) {
            // OpenSSL allocates the number because n starts null, so it is freed here. Padding to
            // 256 bytes matches the blob's field: a 1024-bit modulus becomes 128 zero bytes and
            // then its own 128.
            BIGNUM *n = nullptr;
            if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return "";
            BYTE modulus[256];
            BN_bn2binpad(n, modulus, sizeof modulus);
            BN_free(n);
            return Hex(modulus, sizeof modulus);
        }
        // An uncompressed point is 65 bytes: one format byte, 32 of X and 32 of Y. Another length
        // is refused, and the format byte is dropped to match ExportedPublic.
        BYTE point[65];
        size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) !=
                1 ||
            length != sizeof point)
            return "";
        return Hex(point + 1, 64);
    }
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

TEST_F(PrivateKeyControlTest, GivesTheContainersKeyToTheVerifiedUserOnly) {
    EXPECT_EQ(ReadKey("rsa"), nullptr);
    ULONG length = 0;
    // Called directly, since ReadKey would hide which code came back.
    EXPECT_EQ(softskf_test_private_key("DEV1", "rsa", TRUE, nullptr, &length), SAR_USER_NOT_LOGGED_IN);
    Login();
    for (const char *name : {"rsa", "sm2"}) {
        Pkey key = ReadKey(name);
        ASSERT_NE(key, nullptr) << name;
        EXPECT_EQ(PublicOf(key.get()), ExportedPublic(name)) << name << ": not the container's key";
    }
    // Drops the verified PIN while app_ stays open, so the refusal below comes from the login
    // state and not from a closed handle.
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    EXPECT_EQ(ReadKey("rsa"), nullptr) << "the key outlived the verified PIN";
}

TEST_F(PrivateKeyControlTest, LengthQueryAndShortBuffer) {
    Login();
    ULONG needed = 0;
    ASSERT_EQ(softskf_test_private_key("DEV1", "rsa", TRUE, nullptr, &needed), SAR_OK);
    ASSERT_GT(needed, 0u);
    std::vector<BYTE> der(needed);
    // One byte short is the nearest size that must fail; the call then writes the full size back.
    ULONG length = needed - 1;
    EXPECT_EQ(softskf_test_private_key("DEV1", "rsa", TRUE, der.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(softskf_test_private_key("DEV1", "rsa", TRUE, der.data(), nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(PrivateKeyControlTest, RefusesWhatIsNotAKeyOfTheToken) {
    // Logged in first, so that the refusals come from the arguments and not from a missing PIN.
    Login();
    struct Case {
        const char *device;
        const char *container;
        BOOL sign;
        ULONG expected;
    };
    // A known container without the requested key gives SAR_KEYNOTFOUNTERR: "empty" has none, and
    // "rsa" has none for the usage that FALSE asks for. An unknown or null name gives
    // SAR_INVALIDPARAMERR.
    const Case cases[] = {
        {"DEV1", "empty", TRUE, SAR_KEYNOTFOUNTERR},   {"DEV1", "rsa", FALSE, SAR_KEYNOTFOUNTERR},
        {"DEV1", "nosuch", TRUE, SAR_INVALIDPARAMERR}, {"NOSUCH", "rsa", TRUE, SAR_INVALIDPARAMERR},
        {nullptr, "rsa", TRUE, SAR_INVALIDPARAMERR},   {"DEV1", nullptr, TRUE, SAR_INVALIDPARAMERR},
    };
    for (const Case &c : cases) {
        ULONG length = 0;
        // Streaming a null char pointer is undefined, hence the substitute text.
        EXPECT_EQ(softskf_test_private_key(c.device, c.container, c.sign, nullptr, &length), c.expected)
            << (c.device ? c.device : "(null)") << " " << (c.container ? c.container : "(null)") << " "
            << c.sign;
    }
}

}  // namespace
}  // namespace softskf_test
