// The fixtures of the tests in which real client programs load the module:
// a token with one RSA-1024 container and a data file, and a token with one
// RSA-2048 container with the files the signing clients work on.
#pragma once

#include <fstream>
#include <string>

#include "module_fixture.h"

class ClientsTest : public ModuleTest {
protected:
    // A token with one container and one data file.
    void MakeToken() {
        MakeDevice("DEV1", "Listed token", "0011223344556677");
        COMMAND_RESULT made = Softskf({"container", "DEV1", "first", "--rsa", "1024", "--self-signed-cert",
                                       "/CN=Client test", "--user-pin", "1234"});
        ASSERT_EQ(made.status, 0) << made.err;
        // One element: the label "Hello".
        made = Softskf({"file", "DEV1", "qz_data_1", "--hex", "00000001000000030000000548656c6c6f"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static size_t Count(const std::string &text, const std::string &what) {
        size_t count = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) count++;
        return count;
    }
};

// The signing clients work on files in the test's directory.
class SigningClientsTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        MakeDevice("DEV1", "Signing token", "0011223344556677");
        COMMAND_RESULT made = Softskf({"container", "DEV1", "first", "--rsa", "2048", "--self-signed-cert",
                                       "/CN=Signing client", "--user-pin", "1234"});
        ASSERT_EQ(made.status, 0) << made.err;
        std::ofstream(directory + "/data") << "the data to sign\n";
        // The SHA-256 DigestInfo of the data, as pkcs11-tool's RSA-PKCS signs it.
        int status = -1;
        std::string out =
            RunClient("cd '" + directory + "' && openssl dgst -sha256 -binary data > digest && " +
                          "printf "
                          "'\\060\\061\\060\\015\\006\\011\\140\\206\\110\\001\\145\\003\\004\\002\\001\\005"
                          "\\000\\004\\040' " +
                          "| cat - digest > digestinfo",
                      &status);
        ASSERT_EQ(status, 0) << out;
        out = Pkcs11Tool("-r --type cert --label QZ_PKCS11_1 -o '" + directory + "/cert.der'", &status);
        ASSERT_EQ(status, 0) << out;
        out = RunClient("openssl x509 -inform der -in '" + directory + "/cert.der' -pubkey -noout > '" +
                            directory + "/public.pem'",
                        &status);
        ASSERT_EQ(status, 0) << out;
    }
    std::string In(const std::string &name) { return "'" + directory + "/" + name + "'"; }
};
