// Clients that authenticate with the token's key over the network: OpenSSH
// (ssh-keygen -D, ssh through ssh-agent and with -I) against an sshd the
// test starts, GnuTLS's gnutls-cli and OpenSSL's s_client in TLS 1.2 with a
// client certificate against openssl s_server; and PyKCS11 signing,
// verifying and encrypting with the keys it finds by their usage.
// Every server listens on 127.0.0.1 on a free port and is killed at the
// test's end.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "clients_fixture.h"
#include "tls_peers.h"

namespace {

using tls_peers::BACKGROUND_PROGRAM;
using tls_peers::FreePort;

class SshTlsClientsTest : public SigningClientsTest {
protected:
    static void ExpectTheServerSawTheToken(const std::string &log, const std::string &line) {
        tls_peers::ExpectTheServerSawTheToken(log, "CN = Signing client", line);
    }

    void SetUp() override {
        SigningClientsTest::SetUp();
        if (HasFatalFailure()) return;
        int status = -1;
        std::string out =
            RunClient("openssl x509 -inform der -in " + In("cert.der") + " -out " + In("cert.pem"), &status);
        ASSERT_EQ(status, 0) << out;
        // The PIN for OpenSSH, which asks a program for it when it cannot
        // ask on a terminal.
        std::ofstream(directory + "/askpass") << "#!/bin/sh\necho 1234\n";
        ASSERT_EQ(chmod((directory + "/askpass").c_str(), 0700), 0);
    }

    // The user the test runs as, whom sshd lets log in with the token's key.
    static std::string UserName() {
        const passwd *entry = getpwuid(getuid());
        return entry != nullptr ? entry->pw_name : "root";
    }

    // Starts sshd on a free port with a fresh host key, accepting the keys
    // of authorized_keys in the test's directory; the port it listens on.
    int StartSshd(BACKGROUND_PROGRAM *sshd) {
        test_helpers::CommandResult made = test_helpers::RunProgram(
            {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", directory + "/host_key"});
        EXPECT_EQ(made.status, 0) << made.err;
        if (made.status != 0) return 0;
        // The privilege separation directory sshd insists on.
        mkdir("/run/sshd", 0755);
        for (int attempt = 0; attempt < 5; attempt++) {
            int port = FreePort();
            std::ofstream(directory + "/sshd_config", std::ios::trunc)
                << "ListenAddress 127.0.0.1\n"
                << "Port " << port << "\n"
                << "HostKey " << directory << "/host_key\n"
                << "PidFile " << directory << "/sshd.pid\n"
                << "AuthorizedKeysFile " << directory << "/authorized_keys\n"
                << "PermitRootLogin prohibit-password\n"
                << "StrictModes no\nUsePAM no\nPubkeyAuthentication yes\n"
                << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n";
            if (!sshd->Start({"/usr/sbin/sshd", "-f", directory + "/sshd_config", "-D", "-e"},
                             directory + "/sshd.log"))
                break;
            if (sshd->WaitForLog("Server listening on 127.0.0.1 port " + std::to_string(port))) return port;
            sshd->Stop();
        }
        ADD_FAILURE() << "sshd did not start: " << sshd->Log();
        return 0;
    }

    // The ssh options that keep ssh to this test: no configuration file,
    // known hosts in the test's directory, no password.
    std::string SshOptions(int port) {
        return "-F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=" + In("known") +
               " -o GlobalKnownHostsFile=/dev/null -o PasswordAuthentication=no"
               " -o KbdInteractiveAuthentication=no -p " +
               std::to_string(port) + " " + UserName() + "@127.0.0.1";
    }
    std::string Askpass() {
        return "SSH_ASKPASS=" + In("askpass") + " SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ";
    }

    // The token's public key as ssh-keygen -D prints it, checked against the
    // certificate's key, written to authorized_keys.
    void AuthorizeTheTokenKey() {
        int status = -1;
        std::string token = RunClient(std::string("ssh-keygen -D '") + QZ_MODULE_PATH + "'", &status);
        ASSERT_EQ(status, 0) << token;
        std::string certificate = RunClient("ssh-keygen -i -m PKCS8 -f " + In("public.pem"), &status);
        ASSERT_EQ(status, 0) << certificate;
        ASSERT_EQ(certificate.rfind("ssh-rsa ", 0), 0u) << certificate;
        // Type and key; ssh-keygen -D adds the label as a comment.
        std::string key = certificate.substr(0, certificate.find_first_of(" \n", 8));
        EXPECT_EQ(token, key + " QZ_PKCS11_1\n");
        std::ofstream(directory + "/authorized_keys") << key << "\n";
    }

    // Starts openssl s_server asking for a client certificate the token's
    // certificate verifies; the port it listens on.
    int StartTlsServer(BACKGROUND_PROGRAM *server, const std::vector<std::string> &protocol) {
        return tls_peers::StartTlsServer(server, directory, directory + "/cert.pem", protocol);
    }
    static std::string ServerLogAtTheEnd(BACKGROUND_PROGRAM *server) {
        return tls_peers::ServerLogAtTheEnd(server);
    }

    std::string GnutlsCli(int port, const std::string &priority) {
        std::ofstream(directory + "/line") << "hello from gnutls\n";
        const std::string token = "pkcs11:token=Signing%20token;object=QZ_PKCS11_1";
        int status = -1;
        std::string out =
            RunClient(std::string("timeout 120 gnutls-cli --provider '") + QZ_MODULE_PATH +
                          "' --x509certfile '" + token + ";type=cert' --x509keyfile '" + token +
                          ";type=private?pin-value=1234' --insecure -p " + std::to_string(port) +
                          " 127.0.0.1 --priority " + priority + " < " + In("line"),
                      &status);
        return "status " + std::to_string(status) + "\n" + out;
    }

    // s_client with the engine's key and these options; environment
    // variables before the command.
    std::string OpensslClient(int port, const std::string &options, const std::string &environment = "") {
        std::ofstream(directory + "/line") << "hello from openssl\n";
        int status = -1;
        std::string out =
            RunClient(tls_peers::OpensslClientCommand(
                          "pkcs11:token=Signing%20token;object=QZ_PKCS11_1;type=private;"
                          "pin-value=1234",
                          directory + "/cert.pem", port, options, directory + "/line", environment),
                      &status);
        return "status " + std::to_string(status) + "\n" + out;
    }
};

TEST_F(SshTlsClientsTest, SshKeygenPrintsTheCertificatesKey) {
    AuthorizeTheTokenKey();
}

// ssh in batch mode asks no PIN; the agent does, when the module is added.
TEST_F(SshTlsClientsTest, SshLogsInWithTheTokenKeyThroughTheAgent) {
    AuthorizeTheTokenKey();
    BACKGROUND_PROGRAM sshd;
    int port = StartSshd(&sshd);
    ASSERT_NE(port, 0);
    // The agent loads the module in its helper; it accepts modules only
    // from the directories -P names.
    BACKGROUND_PROGRAM agent;
    const std::string agentSocket = tls_peers::StartSshAgent(&agent, directory);
    ASSERT_FALSE(agentSocket.empty());
    int status = -1;
    std::string out = RunClient(
        agentSocket + Askpass() + "timeout 120 ssh-add -s '" QZ_MODULE_PATH "' < /dev/null", &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient(agentSocket + "ssh-add -L", &status);
    ASSERT_EQ(status, 0) << out;
    std::string key = ReadFile(directory + "/authorized_keys");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(out, key.substr(0, key.size() - 1) + " QZ_PKCS11_1\n");
    out = RunClient(
        agentSocket + "timeout 120 ssh -o BatchMode=yes " + SshOptions(port) + " echo logged-in < /dev/null",
        &status);
    EXPECT_EQ(status, 0) << out << sshd.Log();
    EXPECT_NE(out.find("logged-in\n"), std::string::npos) << out;
    EXPECT_NE(sshd.Log().find("Accepted publickey for " + UserName() + " from 127.0.0.1"), std::string::npos)
        << sshd.Log();
}

// ssh -I loads the module itself and asks the PIN of the askpass program.
TEST_F(SshTlsClientsTest, SshLogsInWithTheModuleItLoads) {
    AuthorizeTheTokenKey();
    BACKGROUND_PROGRAM sshd;
    int port = StartSshd(&sshd);
    ASSERT_NE(port, 0);
    int status = -1;
    std::string out = RunClient(Askpass() + "timeout 120 ssh -I '" + QZ_MODULE_PATH + "' " +
                                    SshOptions(port) + " echo logged-in < /dev/null",
                                &status);
    EXPECT_EQ(status, 0) << out << sshd.Log();
    EXPECT_NE(out.find("logged-in\n"), std::string::npos) << out;
    // In batch mode ssh asks for no PIN, so the key cannot sign.
    out = RunClient(Askpass() + "timeout 120 ssh -o BatchMode=yes -I '" + QZ_MODULE_PATH + "' " +
                        SshOptions(port) + " echo logged-in < /dev/null",
                    &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("logged-in\n"), std::string::npos) << out;
}

TEST_F(SshTlsClientsTest, GnutlsCliAuthenticatesWithTheTokenInTls12) {
#ifdef QZ_CLIENT_PRELOAD
    // With the sanitizer runtimes preloaded, gnutls-cli completes the
    // handshake and then hangs at its exit, in libp11-kit's destructor
    // (freelocale waiting for the C library's locale lock).
    GTEST_SKIP() << "gnutls-cli does not exit with the sanitizer runtimes preloaded";
#endif
    BACKGROUND_PROGRAM server;
    int port = StartTlsServer(&server, {"-tls1_2"});
    ASSERT_NE(port, 0);
    std::string out = GnutlsCli(port, "NORMAL:-VERS-ALL:+VERS-TLS1.2");
    EXPECT_EQ(out.rfind("status 0\n", 0), 0u) << out;
    EXPECT_NE(out.find("- Handshake was completed"), std::string::npos) << out;
    std::string log = ServerLogAtTheEnd(&server);
    ExpectTheServerSawTheToken(log, "hello from gnutls");
}

// OpenSSL offers RSA-PSS first, which the device cannot make: the module
// refuses the mechanism and the handshake fails, unless the client's
// signature algorithms are limited to PKCS#1 v1.5.
TEST_F(SshTlsClientsTest, OpensslClientAuthenticatesInTls12WithPkcs1SignaturesOnly) {
    {
        BACKGROUND_PROGRAM server;
        int port = StartTlsServer(&server, {"-tls1_2"});
        ASSERT_NE(port, 0);
        std::string out = OpensslClient(port, "-tls1_2");
        EXPECT_EQ(out.rfind("status 0\n", 0), std::string::npos) << out;
        EXPECT_NE(out.find("Mechanism invalid"), std::string::npos) << out;
        std::string log = ServerLogAtTheEnd(&server);
        EXPECT_EQ(log.find("hello from openssl\n"), std::string::npos) << log;
    }
    BACKGROUND_PROGRAM server;
    int port = StartTlsServer(&server, {"-tls1_2"});
    ASSERT_NE(port, 0);
    std::string out = OpensslClient(port, "-sigalgs RSA+SHA256 -tls1_2");
    EXPECT_EQ(out.rfind("status 0\n", 0), 0u) << out;
    EXPECT_NE(out.find("Protocol  : TLSv1.2\n"), std::string::npos) << out;
    std::string log = ServerLogAtTheEnd(&server);
    ExpectTheServerSawTheToken(log, "hello from openssl");
}

// The configuration the repository ships limits the client's signatures and
// its protocol version, also against a server that offers TLS 1.3.
TEST_F(SshTlsClientsTest, OpensslClientWithThePkcs1ConfigurationAuthenticates) {
    BACKGROUND_PROGRAM server;
    int port = StartTlsServer(&server, {});
    ASSERT_NE(port, 0);
    std::string out = OpensslClient(port, "", "OPENSSL_CONF='" QZ_SOURCE_DIR "/tools/openssl-pkcs1.cnf' ");
    EXPECT_EQ(out.rfind("status 0\n", 0), 0u) << out;
    EXPECT_NE(out.find("Protocol  : TLSv1.2\n"), std::string::npos) << out;
    std::string log = ServerLogAtTheEnd(&server);
    ExpectTheServerSawTheToken(log, "hello from openssl");
}

TEST_F(SshTlsClientsTest, PyKcs11SignsVerifiesAndEncryptsWithTheKeysOfTheirUsage) {
    std::string script = directory + "/usage.py";
    std::ofstream(script)
        << "import sys, PyKCS11\n"
           "lib = PyKCS11.PyKCS11Lib()\n"
           "lib.load(sys.argv[1])\n"
           "session = lib.openSession(lib.getSlotList(tokenPresent=True)[0])\n"
           "session.login('1234')\n"
           "def kind(o):\n"
           "    return PyKCS11.CKO[session.getAttributeValue(o, [PyKCS11.CKA_CLASS])[0]]\n"
           "signers = session.findObjects([(PyKCS11.CKA_SIGN, True)])\n"
           "print('signing keys', len(signers), kind(signers[0]))\n"
           "verifiers = session.findObjects([(PyKCS11.CKA_VERIFY, True)])\n"
           "print('verifying keys', len(verifiers), kind(verifiers[0]))\n"
           "modulus = bytes(session.getAttributeValue(verifiers[0], [PyKCS11.CKA_MODULUS])[0])\n"
           "print('modulus length', len(modulus))\n"
           "data = open(sys.argv[2], 'rb').read()\n"
           "mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)\n"
           "signature = bytes(session.sign(signers[0], data, mechanism))\n"
           "print('signature length', len(signature))\n"
           "print('verified', session.verify(verifiers[0], data, signature, mechanism))\n"
           "print('other data verified', session.verify(verifiers[0], data + b'!', signature, mechanism))\n"
           "encrypt = PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS)\n"
           "first = bytes(session.encrypt(verifiers[0], b'a secret', encrypt))\n"
           "second = bytes(session.encrypt(verifiers[0], b'a secret', encrypt))\n"
           "print('ciphertext lengths', len(first), len(second))\n"
           "print('ciphertexts differ', first != second)\n"
           "open(sys.argv[3], 'wb').write(signature)\n";
    int status = -1;
    std::string out = RunClient(
        "/usr/bin/python3 '" + script + "' '" + QZ_MODULE_PATH + "' " + In("data") + " " + In("python.sig"),
        &status);
    ASSERT_EQ(status, 0) << out;
    for (const char *line :
         {"signing keys 1 CKO_PRIVATE_KEY\n", "verifying keys 1 CKO_PUBLIC_KEY\n", "modulus length 256\n",
          "signature length 256\n", "verified True\n", "other data verified False\n",
          "ciphertext lengths 256 256\n", "ciphertexts differ True\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // OpenSSL verifies the signature with the certificate's key.
    out = RunClient("openssl dgst -sha256 -verify " + In("public.pem") + " -signature " + In("python.sig") +
                        " " + In("data"),
                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

}  // namespace
