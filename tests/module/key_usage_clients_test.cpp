// Clients that pick the token's keys by their usage attributes: OpenSC's
// pkcs11-tool and Python's PyKCS11.
#include <fstream>

#include "module_fixture.h"

namespace {

// A token with one RSA-2048 container and a file to sign.
class KeyUsageClientsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        MakeDevice("DEV1", "Usage token", "0011223344556677");
        // The certificate is needed by the listing test as well, which uses its heading as the end
        // of the public key's lines.
        COMMAND_RESULT made = Softskf({"container", "DEV1", "first", "--rsa", "2048", "--self-signed-cert",
                                       "/CN=Usage client", "--user-pin", "1234"});
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no client is
        // started on a token without its container.
        ASSERT_EQ(made.status, 0) << made.err;
        // 32 bytes, as a client hands a digest to CKM_RSA_PKCS.
        std::ofstream(directory + "/digest") << "0123456789abcdef0123456789abcdef";
    }
    // Quotes the path for a shell command line, so that a space in it does not split the argument.
    // The path itself must not contain a single quote.
    std::string In(const std::string &name) { return "'" + directory + "/" + name + "'"; }
};

TEST_F(KeyUsageClientsTest, Pkcs11ToolListsTheUsageOfBothKeys) {
    int status = -1;
    std::string out = Pkcs11Tool("--login --pin 1234 --list-objects", &status);
    ASSERT_EQ(status, 0) << out;
    const size_t privateKey = out.find("Private Key Object; RSA");
    const size_t publicKey = out.find("Public Key Object; RSA 2048 bits");
    ASSERT_NE(privateKey, std::string::npos) << out;
    ASSERT_NE(publicKey, std::string::npos) << out;
    // Each object's lines run to the next object; the public key comes
    // after the private key in this listing.
    ASSERT_LT(privateKey, publicKey) << out;
    // Cutting the listing ties each check to one object. Both keys have the same label, so a
    // search in the whole output could not tell which of them carries it.
    const std::string privateLines = out.substr(privateKey, publicKey - privateKey);
    // The + 1 keeps the newline before the certificate's heading, so that the key's last line
    // still ends in one. If no certificate follows, npos + 1 wraps to 0 and the count becomes
    // huge, which makes substr take the rest.
    const std::string publicLines =
        out.substr(publicKey, out.find("\nCertificate Object", publicKey) + 1 - publicKey);
    EXPECT_NE(privateLines.find("  label:      QZ_PKCS11_1\n"), std::string::npos) << out;
    // The newline right after "sign" rules out any further usage on the line.
    EXPECT_NE(privateLines.find("  Usage:      sign\n"), std::string::npos) << out;
    EXPECT_NE(privateLines.find("  Access:     sensitive, always sensitive, never extractable, local\n"),
              std::string::npos)
        << out;
    EXPECT_NE(publicLines.find("  label:      QZ_PKCS11_1\n"), std::string::npos) << out;
    EXPECT_NE(publicLines.find("  Usage:      encrypt, verify\n"), std::string::npos) << out;
    EXPECT_NE(publicLines.find("  Access:     local\n"), std::string::npos) << out;
    // Every attribute pkcs11-tool asks a key for is there.
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

TEST_F(KeyUsageClientsTest, Pkcs11ToolSignsAndTestsTheKeyWithoutSkippingIt) {
    int status = -1;
    std::string out = Pkcs11Tool(
        "--login --pin 1234 --sign -m RSA-PKCS -i " + In("digest") + " -o " + In("signature"), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("can't be used"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    // Opened at its end, so tellg gives the size: 2048 / 8 = 256 bytes. A file that was not
    // written gives -1 and fails as well.
    std::ifstream signature(directory + "/signature", std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(signature.tellg()), 256);
    // The self test signs with every private key that may sign. What else it
    // tries is the mechanisms' business; the key is no longer skipped.
    out = Pkcs11Tool("--login --pin 1234 --test", &status);
    // The exit status of the self test is left unchecked; only its text decides whether the key
    // was used.
    EXPECT_NE(out.find("testing key 0 (QZ_PKCS11_1)"), std::string::npos) << out;
    EXPECT_EQ(out.find("can't be used for signature"), std::string::npos) << out;
}

TEST_F(KeyUsageClientsTest, PyKcs11FindsTheSigningKeyByItsUsage) {
    std::string script = directory + "/usage.py";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts. Each search ends with a "done" line, which makes an empty result
    // visible.
    std::ofstream(script)
        << "import sys, PyKCS11\n"
           "lib = PyKCS11.PyKCS11Lib()\n"
           "lib.load(sys.argv[1])\n"
           "session = lib.openSession(lib.getSlotList(tokenPresent=True)[0])\n"
           "def show(tag, template):\n"
           "    for o in session.findObjects(template):\n"
           "        kind, label = session.getAttributeValue(o, [PyKCS11.CKA_CLASS, "
           "PyKCS11.CKA_LABEL])\n"
           "        text = label if isinstance(label, str) else bytes(label or []).decode()\n"
           "        print(tag, PyKCS11.CKO[kind], text)\n"
           "    print(tag, 'done')\n"
           "signs = [(PyKCS11.CKA_SIGN, PyKCS11.CK_TRUE)]\n"
           "show('public', signs)\n"
           "session.login('1234')\n"
           "show('user', signs)\n"
           "show('verify', [(PyKCS11.CKA_VERIFY, PyKCS11.CK_TRUE)])\n"
           "show('decrypt', [(PyKCS11.CKA_DECRYPT, PyKCS11.CK_TRUE)])\n"
           "key = session.findObjects(signs)[0]\n"
           "signature = session.sign(key, open(sys.argv[2], 'rb').read(), "
           "PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS))\n"
           "print('signature', len(signature))\n";
    int status = -1;
    std::string out =
        RunClient("/usr/bin/python3 '" + script + "' '" + QZ_MODULE_PATH + "' " + In("digest"), &status);
    ASSERT_EQ(status, 0) << out;
    // One unbroken text: a second key under "user" or "verify", or any key under "decrypt", would
    // come between these lines and break the match.
    EXPECT_NE(out.find("public done\n"
                       "user CKO_PRIVATE_KEY QZ_PKCS11_1\n"
                       "user done\n"
                       "verify CKO_PUBLIC_KEY QZ_PKCS11_1\n"
                       "verify done\n"
                       "decrypt done\n"
                       "signature 256\n"),
              std::string::npos)
        << out;
}

}  // namespace
