// Real clients on a mixed token, an RSA container and an SM2 container,
// with `sm2_keys = hide`: Java's SunPKCS11 (keytool, jarsigner, a TLS 1.2
// client), OpenSSH (ssh-keygen -D, ssh-add -s into an agent that keeps
// running), pkcs11-tool signing with the key it picks by itself, and the
// TLS clients curl and gnutls-cli, which authenticate with the RSA key in
// TLS 1.2 only. The servers are openssl s_server in its web mode,
// demanding the RSA certificate and offering TLS 1.3 as well.
#include <fstream>
#include <string>

#include "clients_fixture.h"
#include "tls_peers.h"

namespace {

using tls_peers::BACKGROUND_PROGRAM;

class MixedTokenClientsTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        MakeDevice("DEV1", "Mixed token", "0011223344556677");
        // Container 1 RSA, container 2 SM2: a client that takes the first
        // key it finds for an RSA mechanism would find the SM2 key first.
        for (const std::vector<std::string> &key :
             {std::vector<std::string>{"rsa", "--rsa", "2048", "--self-signed-cert", "/CN=Mixed RSA"},
              std::vector<std::string>{"sm2", "--sm2", "--self-signed-cert", "/CN=Mixed SM2"}}) {
            std::vector<std::string> words = {"container", "DEV1"};
            words.insert(words.end(), key.begin(), key.end());
            words.insert(words.end(), {"--user-pin", kUserPin});
            COMMAND_RESULT made = Softskf(words);
            ASSERT_EQ(made.status, 0) << made.err;
        }
        WriteConfig("sm2_keys = hide\n");
        int status = -1;
        std::string out = Pkcs11Tool("-r --type cert --label QZ_PKCS11_1 -o " + In("cert.der"), &status);
        ASSERT_EQ(status, 0) << out;
        out =
            RunClient("openssl x509 -inform der -in " + In("cert.der") + " -out " + In("cert.pem") +
                          " && openssl x509 -in " + In("cert.pem") + " -pubkey -noout > " + In("public.pem"),
                      &status);
        ASSERT_EQ(status, 0) << out;
        std::ofstream(directory + "/request") << "GET / HTTP/1.0\r\n\r\n";
    }
    std::string In(const std::string &name) { return "'" + directory + "/" + name + "'"; }

    // openssl s_server -www for one connection, trusting the RSA certificate.
    int StartWebServer(BACKGROUND_PROGRAM *server) {
        return tls_peers::StartTlsServer(server, directory, directory + "/cert.pem", {"-www"});
    }
    // What the web page of s_server tells of a client that authenticated
    // with the RSA key in TLS 1.2.
    static void ExpectTheRsaKeyInTls12(const std::string &page) {
        EXPECT_NE(page.find("Protocol  : TLSv1.2\n"), std::string::npos) << page;
        EXPECT_NE(page.find("Client certificate\n"), std::string::npos) << page;
        EXPECT_NE(page.find("Subject: CN=Mixed RSA\n"), std::string::npos) << page;
    }
    std::string Run(const std::string &command) {
        int status = -1;
        std::string out = RunClient(command, &status);
        return "status " + std::to_string(status) + "\n" + out;
    }
    static bool Succeeded(const std::string &run) { return run.rfind("status 0\n", 0) == 0; }
};

TEST_F(MixedTokenClientsTest, JavaListsSignsAndAuthenticatesWithTheRsaKey) {
#ifdef QZ_CLIENT_PRELOAD
    GTEST_SKIP() << "the JVM does not run with the sanitizer runtimes preloaded";
#endif
    std::ofstream(directory + "/java.cfg") << "name = mixed\nlibrary = " << QZ_MODULE_PATH << "\n";
    const std::string keystore =
        "-keystore NONE -storetype PKCS11 -providerClass sun.security.pkcs11.SunPKCS11 "
        "-providerArg " +
        In("java.cfg") + " -storepass 1234";
    std::string out = Run("keytool -list " + keystore);
    ASSERT_TRUE(Succeeded(out)) << out;
    EXPECT_NE(out.find("Your keystore contains 1 entry\n"), std::string::npos) << out;
    EXPECT_NE(out.find("QZ_PKCS11_1, PrivateKeyEntry, \n"), std::string::npos) << out;

    std::ofstream(directory + "/data") << "the data to sign\n";
    out = Run("cd '" + directory + "' && jar cf unsigned.jar data && jarsigner " + keystore + " -signedjar " +
              In("signed.jar") + " " + In("unsigned.jar") + " QZ_PKCS11_1");
    ASSERT_TRUE(Succeeded(out)) << out;
    out = Run("jarsigner -verify -verbose -certs " + In("signed.jar"));
    EXPECT_TRUE(Succeeded(out)) << out;
    EXPECT_NE(out.find("\njar verified.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("- Signed by \"CN=Mixed RSA\""), std::string::npos) << out;

    BACKGROUND_PROGRAM server;
    int port = StartWebServer(&server);
    ASSERT_NE(port, 0);
    out = Run("PIN=1234 timeout 120 java -Djdk.tls.client.protocols=TLSv1.2 '" QZ_SOURCE_DIR
              "/tests/module/java/TokenTlsClient.java' " +
              In("java.cfg") + " " + std::to_string(port));
    EXPECT_TRUE(Succeeded(out)) << out << server.Log();
    EXPECT_NE(out.find("protocol TLSv1.2\n"), std::string::npos) << out;
    ExpectTheRsaKeyInTls12(out);
}

TEST_F(MixedTokenClientsTest, OpensshSeesTheRsaKeyAlone) {
    std::string out = Run(std::string("ssh-keygen -D '") + QZ_MODULE_PATH + "'");
    ASSERT_TRUE(Succeeded(out)) << out;
    std::string certificate = Run("ssh-keygen -i -m PKCS8 -f " + In("public.pem"));
    ASSERT_TRUE(Succeeded(certificate)) << certificate;
    std::string key = certificate.substr(9, certificate.find_first_of(" \n", 9 + 8) - 9);
    ASSERT_EQ(key.rfind("ssh-rsa ", 0), 0u) << certificate;
    EXPECT_EQ(out, "status 0\n" + key + " QZ_PKCS11_1\n");

    BACKGROUND_PROGRAM agent;
    const std::string agentSocket = tls_peers::StartSshAgent(&agent, directory);
    ASSERT_FALSE(agentSocket.empty());
    std::ofstream(directory + "/askpass") << "#!/bin/sh\necho 1234\n";
    out =
        Run("chmod 700 " + In("askpass") + " && " + agentSocket + "SSH_ASKPASS=" + In("askpass") +
            " SSH_ASKPASS_REQUIRE=force DISPLAY=:0 timeout 120 ssh-add -s '" QZ_MODULE_PATH "' < /dev/null");
    EXPECT_TRUE(Succeeded(out)) << out << agent.Log();
    EXPECT_TRUE(agent.Running()) << agent.Log();
    out = Run(agentSocket + "ssh-add -l");
    EXPECT_TRUE(Succeeded(out)) << out;
    EXPECT_EQ(Count(out, "\n"), 2u) << out;
    EXPECT_NE(out.find(" QZ_PKCS11_1 (RSA)\n"), std::string::npos) << out;
}

TEST_F(MixedTokenClientsTest, Pkcs11ToolSignsWithTheRsaKeyItPicks) {
    std::ofstream(directory + "/data") << "the data to sign\n";
    int status = -1;
    std::string out = Pkcs11Tool(
        "--login --pin 1234 --sign -m SHA256-RSA-PKCS -i " + In("data") + " -o " + In("data.sig"), &status);
    ASSERT_EQ(status, 0) << out;
    out = Run("openssl dgst -sha256 -verify " + In("public.pem") + " -signature " + In("data.sig") + " " +
              In("data"));
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

// curl takes TLS 1.3 whatever OpenSSL's configuration says, and in TLS 1.3
// sends no certificate: --tls-max 1.2 is needed beside the PKCS#1 v1.5
// signature algorithms of tools/openssl-pkcs1.cnf.
TEST_F(MixedTokenClientsTest, CurlSendsTheRsaCertificateInTls12) {
#ifdef QZ_CLIENT_PRELOAD
    // With the sanitizer runtimes preloaded, curl (which links libp11-kit
    // through GnuTLS) hangs at its start, in setlocale waiting for the C
    // library's locale lock, as gnutls-cli does at its exit.
    GTEST_SKIP() << "curl does not start with the sanitizer runtimes preloaded";
#endif
    const std::string curl = "OPENSSL_CONF='" QZ_SOURCE_DIR "/tools/openssl-pkcs1.cnf' PKCS11_MODULE_PATH='" +
                             std::string(QZ_MODULE_PATH) +
                             "' timeout 120 curl -sS -k --cert "
                             "'pkcs11:token=Mixed%20token;object=QZ_PKCS11_1;type=cert' --key "
                             "'pkcs11:token=Mixed%20token;object=QZ_PKCS11_1;type=private;pin-value=1234' ";
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "--tls-max 1.2" : "no limit");
        BACKGROUND_PROGRAM server;
        int port = StartWebServer(&server);
        ASSERT_NE(port, 0);
        std::string out =
            Run(curl + (limited ? "--tls-max 1.2 " : "") + "https://127.0.0.1:" + std::to_string(port) + "/");
        if (limited) {
            EXPECT_TRUE(Succeeded(out)) << out << server.Log();
            ExpectTheRsaKeyInTls12(out);
        } else {
            EXPECT_FALSE(Succeeded(out)) << out;
            EXPECT_NE(out.find("certificate required"), std::string::npos) << out;
        }
    }
}

// GnuTLS's default priority takes TLS 1.3, where the server gets no
// certificate it can accept; its TLS 1.2 priority works.
TEST_F(MixedTokenClientsTest, GnutlsCliAuthenticatesWithTheRsaKeyInTls12) {
#ifdef QZ_CLIENT_PRELOAD
    GTEST_SKIP() << "gnutls-cli does not exit with the sanitizer runtimes preloaded";
#endif
    const std::string token = "pkcs11:token=Mixed%20token;object=QZ_PKCS11_1";
    for (const char *priority : {"NORMAL", "NORMAL:-VERS-ALL:+VERS-TLS1.2"}) {
        SCOPED_TRACE(priority);
        BACKGROUND_PROGRAM server;
        int port = StartWebServer(&server);
        ASSERT_NE(port, 0);
        std::string out = Run(std::string("timeout 120 gnutls-cli --provider '") + QZ_MODULE_PATH +
                              "' --x509certfile '" + token + ";type=cert' --x509keyfile '" + token +
                              ";type=private?pin-value=1234' --insecure -p " + std::to_string(port) +
                              " 127.0.0.1 --priority " + priority + " < " + In("request"));
        if (std::string(priority) == "NORMAL") {
            EXPECT_NE(out.find("(TLS1.3-X.509)"), std::string::npos) << out;
            EXPECT_EQ(out.find("Subject: CN=Mixed RSA\n"), std::string::npos) << out;
        } else {
            EXPECT_TRUE(Succeeded(out)) << out << server.Log();
            ExpectTheRsaKeyInTls12(out);
        }
    }
}

}  // namespace
