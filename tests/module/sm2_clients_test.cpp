// Real clients with an SM2 container: pkcs11-tool signs with the module's
// CKM_SM2_SM3 (by its number) and CKM_SM2, and OpenSSL verifies; GnuTLS's
// p11tool lists the SM2 certificate with its ID.
#include <fstream>

#include "clients_fixture.h"
#include "sm2_fixture.h"

namespace {

// Each test gets its own SM2 container, and key is the public key of the certificate that
// pkcs11-tool reads back, so OpenSSL checks signatures against what the module hands to its
// clients.
class Sm2ClientsTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        MakeDevice("DEV1", "SM2 token", "0011223344556677");
        COMMAND_RESULT made = Softskf({"container", "DEV1", "first", "--sm2", "--self-signed-cert",
                                       "/CN=SM2 client", "--user-pin", kUserPin});
        ASSERT_EQ(made.status, 0) << made.err;
        int status = -1;
        std::string out = Pkcs11Tool("-r --type cert --label QZ_PKCS11_1 -o " + In("cert.der"), &status);
        ASSERT_EQ(status, 0) << out;
        key = CertificatePublicKey(ReadFile(directory + "/cert.der"));
        ASSERT_NE(key, nullptr);
    }
    void TearDown() override {
        // EVP_PKEY_free accepts null, so this also holds when SetUp stopped before key was set.
        EVP_PKEY_free(key);
        ClientsTest::TearDown();
    }
    // The quotes keep a path with spaces in one argument of the command.
    std::string In(const std::string &name) { return "'" + directory + "/" + name + "'"; }
    EVP_PKEY *key = nullptr;
};

TEST_F(Sm2ClientsTest, Pkcs11ToolSignsWithTheModulesSm2MechanismsWhatOpensslVerifies) {
    // The digest is 32 bytes, the length SM3 gives, but it is not the hash of message; the two
    // cases are independent.
    const std::string message = "the message pkcs11-tool signs\n", digest(32, '\x5a');
    std::ofstream(directory + "/message") << message;
    std::ofstream(directory + "/digest") << digest;
    // hashes is true where the mechanism takes the message and hashes it itself, and false where
    // the input is already a digest.
    const struct {
        const char *mechanism;
        const char *input;
        bool hashes;
    } cases[] = {{"0x80000122", "message", true}, {"0x80000121", "digest", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mechanism);
        int status = -1;
        std::string out = Pkcs11Tool(std::string("--login --pin 1234 --sign --mechanism ") + c.mechanism +
                                         " --label QZ_PKCS11_1 -i " + In(c.input) + " -o " + In("signature"),
                                     &status);
        ASSERT_EQ(status, 0) << out;
        std::string signature = ReadFile(directory + "/signature");
        // This must stop the test: the OpenSSL helpers answer false for another length, so the
        // EXPECT_FALSE below would then pass without checking anything.
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_TRUE(c.hashes ? OpensslVerifiesMessage(key, kDefaultSm2Id, message, signature)
                             : OpensslVerifiesDigest(key, digest, signature));
        // A message longer by one byte, or a digest of 0x5b bytes, must be refused, which shows
        // that the check above depends on the input.
        EXPECT_FALSE(c.hashes ? OpensslVerifiesMessage(key, kDefaultSm2Id, message + ".", signature)
                              : OpensslVerifiesDigest(key, std::string(32, '\x5b'), signature));
    }
}

TEST_F(Sm2ClientsTest, P11toolListsTheSm2Certificate) {
    int status = -1;
    std::string out =
        RunClient(std::string("p11tool --provider '") + QZ_MODULE_PATH + "' --list-all-certs", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "Type: X.509 Certificate"), 1u) << out;
    EXPECT_NE(out.find("Label: QZ_PKCS11_1"), std::string::npos) << out;
    // Its ID is the SHA-1 digest of the key's point, as p11tool prints it.
    std::string id = Sha1(UncompressedPoint(key));
    std::string printed;
    // The byte is unsigned so that 0xab prints as "ab:"; a negative char would widen to ffffffab
    // and be cut off by the four-byte buffer.
    for (unsigned char byte : id) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x:", byte);
        printed += hex;
    }
    // Twenty bytes give 60 characters, and dropping the last colon leaves 59.
    printed.pop_back();
    EXPECT_NE(out.find("ID: " + printed), std::string::npos) << printed << "\n" << out;
}

}  // namespace
