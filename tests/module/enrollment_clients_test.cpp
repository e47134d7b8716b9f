// The enrollment of a fresh token as a user does it with the real tools: a
// token made by softskf init alone, without any container; pkcs11-tool
// generates a key pair on it, openssl req signs a certificate request with
// the token's key through the pkcs11 engine, a test CA of the test's own
// issues the certificate, pkcs11-tool stores it beside its key, and openssl
// s_client authenticates with both in TLS 1.2 against an openssl s_server
// that trusts the CA only. A fresh C_Initialize finds the key and the
// certificate again.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "clients_fixture.h"
#include "tls_peers.h"

namespace {

using tls_peers::BACKGROUND_PROGRAM;

// The user's PIN once the enrollment starts: one that no number, pointer or
// hex dump of the trace or of a program's output spells by chance.
constexpr const char *kEnrolledPin = "Enrol-pin-5829";

class EnrollmentClientsTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        if (HasFatalFailure()) return;
        MakeDevice("DEV1", "Fresh token", "0011223344556677");
        if (HasFatalFailure()) return;
        // The token holds no container, so nothing of the module's listing
        // can come from anything but the enrollment.
        COMMAND_RESULT listed = Softskf({"list", "DEV1"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        ASSERT_EQ(listed.out.find("container"), std::string::npos) << listed.out;
        // The user chooses a PIN of their own first.
        int status = -1;
        std::string out = Pkcs11Tool(
            std::string("--login --pin ") + kUserPin + " --change-pin --new-pin " + kEnrolledPin, &status);
        ASSERT_EQ(status, 0) << Shown(out);
        out = Run(Pkcs11Tool(LoginWithPin() + "-O", &status));
        ASSERT_EQ(status, 0) << Shown(out);
        ASSERT_EQ(out.find("Object"), std::string::npos) << Shown(out);
    }

    // A program's output kept for the final look for the PIN, and returned.
    std::string Run(const std::string &out) {
        outputs += out;
        return out;
    }
    // Output for a failure message, the PIN masked.
    static std::string Shown(std::string text) {
        const std::string pin = kEnrolledPin;
        for (size_t at = 0; (at = text.find(pin, at)) != std::string::npos;)
            text.replace(at, pin.size(), "***");
        return text;
    }
    static std::string LoginWithPin() { return std::string("--login --pin ") + kEnrolledPin + " "; }
    std::string Path(const std::string &name) const { return directory + "/" + name; }
    // The path quoted for a shell (appended: GCC 12 warns wrongly of an
    // overlapping copy at "'" + Path(name) in optimised builds).
    std::string In(const std::string &name) const {
        std::string quoted = "'";
        quoted.append(Path(name)).append("'");
        return quoted;
    }

    // The value after the first "ID:" line that follows `after` in
    // pkcs11-tool's listing: the object's CKA_ID in hex.
    static std::string IdAfter(const std::string &listing, const std::string &after) {
        size_t at = listing.find(after);
        if (at == std::string::npos) return "";
        at = listing.find("ID:         ", at);
        if (at == std::string::npos || at + 12 + 40 > listing.size()) return "";
        return listing.substr(at + 12, 40);
    }

    // pkcs11-tool --keypairgen on the fresh token; the new keys' CKA_ID,
    // which the module made from the new public key.
    void GenerateTheKeyPair() {
        int status = -1;
        std::string out =
            Run(Pkcs11Tool(LoginWithPin() + "--keypairgen --key-type rsa:2048 --label enrolled", &status));
        ASSERT_EQ(status, 0) << Shown(out);
        ASSERT_NE(out.find("Key pair generated:"), std::string::npos) << Shown(out);
        id = IdAfter(out, "Private Key Object; RSA");
        ASSERT_EQ(id.size(), 40u) << Shown(out);
        EXPECT_EQ(IdAfter(out, "Public Key Object; RSA 2048 bits"), id) << Shown(out);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // The pair went to a new container named after the label.
        COMMAND_RESULT listed = Softskf({"list", "DEV1"});
        EXPECT_NE(listed.out.find("container enrolled\n      signing    key RSA-2048  certificate -"),
                  std::string::npos)
            << listed.out;
    }

    // The key's pkcs11 URI, by the label it was generated with (which every
    // later process shows), with the PIN.
    std::string KeyUri() const {
        return std::string("pkcs11:object=enrolled;type=private;pin-value=") + kEnrolledPin;
    }

    // openssl req signs a request with the token's key through the engine;
    // openssl verifies it, and its public key is the token's.
    void MakeTheRequest() {
        int status = -1;
        std::string out = Run(RunClient(std::string("PKCS11_MODULE_PATH='") + QZ_MODULE_PATH +
                                            "' timeout 120 openssl req -new -engine pkcs11 -keyform engine "
                                            "-key '" +
                                            KeyUri() + "' -subj '/CN=Enrolled user' -out " + In("req.pem"),
                                        &status));
        ASSERT_EQ(status, 0) << Shown(out);
        out = RunClient("openssl req -verify -noout -subject -in " + In("req.pem"), &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
        EXPECT_NE(out.find("subject=CN = Enrolled user\n"), std::string::npos) << out;
        out = Run(
            Pkcs11Tool("--read-object --type pubkey --id " + id + " -o " + In("token-public.der"), &status));
        ASSERT_EQ(status, 0) << Shown(out);
        out = RunClient("openssl pkey -pubin -inform der -in " + In("token-public.der") + " -out " +
                            In("token-public.pem"),
                        &status);
        ASSERT_EQ(status, 0) << out;
        out = RunClient("openssl req -in " + In("req.pem") + " -pubkey -noout -out " + In("req-public.pem"),
                        &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_FALSE(ReadFile(Path("req-public.pem")).empty());
        EXPECT_EQ(ReadFile(Path("req-public.pem")), ReadFile(Path("token-public.pem")));
    }

    // A CA of the test's own issues a client certificate for the request.
    void IssueTheCertificate() {
        std::ofstream(Path("client.ext")) << "basicConstraints = CA:FALSE\n"
                                             "keyUsage = critical, digitalSignature\n"
                                             "extendedKeyUsage = clientAuth\n";
        int status = -1;
        std::string out = RunClient("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + In("ca.key") +
                                        " -out " + In("ca.pem") + " -subj '/CN=Enrollment test CA' -days 2",
                                    &status);
        ASSERT_EQ(status, 0) << out;
        out = RunClient("openssl x509 -req -in " + In("req.pem") + " -CA " + In("ca.pem") + " -CAkey " +
                            In("ca.key") + " -CAcreateserial -days 1 -extfile " + In("client.ext") +
                            " -out " + In("cert.pem"),
                        &status);
        ASSERT_EQ(status, 0) << out;
        out =
            RunClient("openssl x509 -in " + In("cert.pem") + " -outform der -out " + In("cert.der"), &status);
        ASSERT_EQ(status, 0) << out;
        out = RunClient("openssl verify -CAfile " + In("ca.pem") + " -purpose sslclient " + In("cert.pem"),
                        &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(": OK\n"), std::string::npos) << out;
    }

    // pkcs11-tool --write-object stores the certificate; it takes its key's
    // CKA_ID at once, and the next process lists it beside the keys.
    void StoreTheCertificate() {
        int status = -1;
        std::string out = Run(Pkcs11Tool(
            LoginWithPin() + "--write-object " + In("cert.der") + " --type cert --label enrolled", &status));
        ASSERT_EQ(status, 0) << Shown(out);
        EXPECT_NE(out.find("Created certificate:"), std::string::npos) << Shown(out);
        EXPECT_EQ(IdAfter(out, "Certificate Object"), id) << Shown(out);
        out = Run(Pkcs11Tool(LoginWithPin() + "-O", &status));
        ASSERT_EQ(status, 0) << Shown(out);
        EXPECT_EQ(Count(out, "Certificate Object; type = X.509 cert"), 1u) << Shown(out);
        EXPECT_EQ(Count(out, "Private Key Object; RSA"), 1u) << Shown(out);
        EXPECT_EQ(Count(out, "Public Key Object; RSA 2048 bits"), 1u) << Shown(out);
        EXPECT_NE(out.find("subject:    DN: CN=Enrolled user"), std::string::npos) << Shown(out);
        EXPECT_EQ(IdAfter(out, "Certificate Object"), id) << Shown(out);
        EXPECT_EQ(IdAfter(out, "Private Key Object; RSA"), id) << Shown(out);
        EXPECT_EQ(Count(out, "ID:         " + id), 3u) << Shown(out);
        // On the device: in the new container, beside the key.
        COMMAND_RESULT listed = Softskf({"list", "DEV1"});
        EXPECT_NE(listed.out.find(
                      "container enrolled\n      signing    key RSA-2048  certificate CN=Enrolled user"),
                  std::string::npos)
            << listed.out;
    }

    // openssl s_client authenticates in TLS 1.2 with the token's key and the
    // certificate read back from the token, against s_server trusting the
    // test CA only.
    void AuthenticateWithTheToken() {
        int status = -1;
        std::string out =
            Run(Pkcs11Tool("--read-object --type cert --label enrolled -o " + In("token-cert.der"), &status));
        ASSERT_EQ(status, 0) << Shown(out);
        ASSERT_EQ(ReadFile(Path("token-cert.der")), ReadFile(Path("cert.der")));
        out = RunClient(
            "openssl x509 -inform der -in " + In("token-cert.der") + " -out " + In("token-cert.pem"),
            &status);
        ASSERT_EQ(status, 0) << out;
        BACKGROUND_PROGRAM server;
        int port = tls_peers::StartTlsServer(&server, directory, Path("ca.pem"), {"-tls1_2"});
        ASSERT_NE(port, 0);
        std::ofstream(Path("line")) << "hello from the enrolled token\n";
        out = Run(RunClient(
            tls_peers::OpensslClientCommand(KeyUri(), Path("token-cert.pem"), port, "", Path("line"),
                                            "OPENSSL_CONF='" QZ_SOURCE_DIR "/tools/openssl-pkcs1.cnf' "),
            &status));
        EXPECT_EQ(status, 0) << Shown(out);
        EXPECT_NE(out.find("Protocol  : TLSv1.2\n"), std::string::npos) << Shown(out);
        std::string log = Run(tls_peers::ServerLogAtTheEnd(&server));
        // The server verified the client's certificate up to the CA.
        EXPECT_NE(log.find("depth=1 CN = Enrollment test CA\nverify return:1\n"
                           "depth=0 CN = Enrolled user\nverify return:1\n"),
                  std::string::npos)
            << Shown(log);
        tls_peers::ExpectTheServerSawTheToken(Shown(log), "CN = Enrolled user",
                                              "hello from the enrolled token");
    }

    // A fresh C_Initialize in this process: the private key, the public key
    // and the certificate share the CKA_ID and the label the pair was made
    // with, and the certificate is the CA's.
    void FindTheKeyAndTheCertificateAgain() {
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        CK_SLOT_ID slots[2];
        CK_ULONG slotCount = 2;
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, slots, &slotCount));
        ASSERT_EQ(slotCount, 1u);
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session));
        std::string pin = kEnrolledPin;
        ASSERT_CKR(CKR_OK, p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                        pin.size()));
        std::vector<unsigned char> idBytes;
        for (size_t at = 0; at < id.size(); at += 2)
            idBytes.push_back(static_cast<unsigned char>(std::stoul(id.substr(at, 2), nullptr, 16)));
        CK_ATTRIBUTE search = {CKA_ID, idBytes.data(), idBytes.size()};
        ASSERT_CKR(CKR_OK, p11->C_FindObjectsInit(session, &search, 1));
        CK_OBJECT_HANDLE found[8];
        CK_ULONG count = 0;
        ASSERT_CKR(CKR_OK, p11->C_FindObjects(session, found, 8, &count));
        ASSERT_CKR(CKR_OK, p11->C_FindObjectsFinal(session));
        std::vector<CK_OBJECT_CLASS> classes;
        std::string certificate;
        for (CK_ULONG i = 0; i < count; i++) {
            CK_OBJECT_CLASS objectClass = ~0UL;
            CK_ATTRIBUTE read = {CKA_CLASS, &objectClass, sizeof objectClass};
            ASSERT_CKR(CKR_OK, p11->C_GetAttributeValue(session, found[i], &read, 1));
            classes.push_back(objectClass);
            char label[64] = {};
            CK_ATTRIBUTE labelRead = {CKA_LABEL, label, sizeof label};
            ASSERT_CKR(CKR_OK, p11->C_GetAttributeValue(session, found[i], &labelRead, 1));
            EXPECT_EQ(std::string(label, labelRead.ulValueLen), "enrolled") << "class " << objectClass;
            if (objectClass != CKO_CERTIFICATE) continue;
            CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
            ASSERT_CKR(CKR_OK, p11->C_GetAttributeValue(session, found[i], &value, 1));
            certificate.resize(value.ulValueLen);
            value.pValue = certificate.data();
            ASSERT_CKR(CKR_OK, p11->C_GetAttributeValue(session, found[i], &value, 1));
        }
        std::sort(classes.begin(), classes.end());
        EXPECT_EQ(classes, (std::vector<CK_OBJECT_CLASS>{CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}));
        EXPECT_EQ(certificate, ReadFile(Path("cert.der")));
        EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    }

    std::string id;       // the new keys' CKA_ID, hex
    std::string outputs;  // what the programs printed
};

TEST_F(EnrollmentClientsTest, AFreshTokenEnrollsWithTheRealToolsAndAuthenticatesInTls12) {
    ASSERT_NO_FATAL_FAILURE(GenerateTheKeyPair());
    ASSERT_NO_FATAL_FAILURE(MakeTheRequest());
    ASSERT_NO_FATAL_FAILURE(IssueTheCertificate());
    ASSERT_NO_FATAL_FAILURE(StoreTheCertificate());
    ASSERT_NO_FATAL_FAILURE(AuthenticateWithTheToken());
    ASSERT_NO_FATAL_FAILURE(FindTheKeyAndTheCertificateAgain());
    // The PIN reached neither the trace nor anything a program printed.
    EXPECT_EQ(Trace().find(kEnrolledPin), std::string::npos);
    EXPECT_EQ(outputs.find(kEnrolledPin), std::string::npos);
}

}  // namespace
