// X.509 certificates written to the token: each goes to the container whose
// key it certifies (or to an empty container 1), in place of the one there,
// and comes back from it at the next load; every other certificate is
// refused and leaves the containers as they were.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "token_writer_fixture.h"

namespace {

class CertificateWriteTest : public TokenWriterTest {
protected:
    CK_RV CreateCertificate(CK_SESSION_HANDLE in, const std::string &der, CK_OBJECT_HANDLE *object) {
        static CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        static CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        static CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &onToken, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
        return p11->C_CreateObject(in, certificate, 4, object);
    }
};

// A certificate of the key of a container after the first two (one made
// without a certificate) goes to that container, and pairs with its keys at
// once: the object gets the keys' CKA_ID, and the next load shows it there.
TEST_F(CertificateWriteTest, ACertificateGoesToAnyContainerWhoseKeyItCertifies) {
    COMMAND_RESULT made = Softskf({"container", "DEV1", "third", "--rsa", "1024", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    session = Reload();
    LoginUser(session);
    const CK_OBJECT_HANDLE publicKey = Labelled(session, CKO_PUBLIC_KEY, "QZ_PKCS11_3");
    const std::string keyId = Attribute(session, publicKey, CKA_ID);
    KeyPtr key = RsaPublicKey(Attribute(session, publicKey, CKA_MODULUS),
                              Attribute(session, publicKey, CKA_PUBLIC_EXPONENT));
    const std::string der = IssueCertificate(key.get(), "Issued to third", caKey.get(), "Test CA", false);
    const std::string firstBefore = ContainerCertificate(1), secondBefore = ContainerCertificate(2);
    CK_OBJECT_HANDLE stored = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, CreateCertificate(session, der, &stored));
    EXPECT_EQ(Attribute(session, stored, CKA_ID), keyId);
    EXPECT_EQ(ContainerCertificate(3), der);
    EXPECT_EQ(ContainerCertificate(1), firstBefore);
    EXPECT_EQ(ContainerCertificate(2), secondBefore);
    session = Reload();
    const CK_OBJECT_HANDLE loaded = Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_3");
    EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), der);
    EXPECT_EQ(Attribute(session, loaded, CKA_ID), keyId);
}

// A certificate goes to the container whose signing key it certifies, in
// place of the certificate there, and comes back from it at the next load
// with the identifier its key pair has. The other container is left alone.
TEST_F(CertificateWriteTest, CertificateReplacesContainerOnesAndIsReadBackAtTheNextLoad) {
    const std::string secondOwn = ContainerCertificate(2);
    struct CASE {
        const char *what;
        int container;
        std::string der;
    };
    const CASE cases[] = {
        {"issued for container 1's key", 1, IssuedForContainer(session, 1, "Issued to first")},
        {"issued for container 2's key", 2, IssuedForContainer(session, 2, "Issued to second")},
        {"container 2's own certificate again", 2, secondOwn},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.der.empty());
        const int other = 3 - c.container;
        const std::string otherBefore = ContainerCertificate(other);
        const std::string label = "QZ_PKCS11_" + std::to_string(c.container);
        // The container's certificate and key pair share the identifier made
        // from the key.
        const std::string keyId = Attribute(session, Labelled(session, CKO_CERTIFICATE, label), CKA_ID);
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE byId[] = {{CKA_CLASS, &publicClass, sizeof publicClass},
                               {CKA_ID, const_cast<char *>(keyId.data()), keyId.size()}};
        ASSERT_EQ(Find(session, {byId[0], byId[1]}).size(), 1u);
        std::string myLabel = "imported";
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &onToken, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_LABEL, myLabel.data(), myLabel.size()},
                                      {CKA_VALUE, const_cast<char *>(c.der.data()), c.der.size()}};
        CK_OBJECT_HANDLE stored;
        LoginUser(session);
        ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, certificate, 5, &stored));
        EXPECT_EQ(ContainerCertificate(c.container), c.der);
        EXPECT_EQ(ContainerCertificate(other), otherBefore);
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
        // The object carries its key pair's identifier, the one the next load
        // gives it, and a container's certificate reference: a change is
        // accepted.
        EXPECT_EQ(Attribute(session, stored, CKA_ID), keyId);
        EXPECT_CKR(CKR_OK, SetLabel(session, stored, "relabelled"));
        // In place of the loaded object of the certificate the container held:
        // no object shows a certificate the device no longer holds.
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);

        session = Reload();
        CK_OBJECT_HANDLE loaded = Labelled(session, CKO_CERTIFICATE, label);
        EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), c.der);
        EXPECT_EQ(Attribute(session, loaded, CKA_ID), keyId);
        EXPECT_EQ(Attribute(session, Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_" + std::to_string(other)),
                            CKA_VALUE),
                  otherBefore);
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
        EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
    }
}

// A certificate of no container's key goes to container 1 only while that
// container holds nothing; the next load gives it the identifier of its own
// key.
TEST_F(CertificateWriteTest, AnEmptyContainerOneTakesAnyCertificate) {
    MakeDevice("DEV2");
    COMMAND_RESULT made = Softskf({"container", "DEV2", "empty"});
    ASSERT_EQ(made.status, 0) << made.err;
    Refresh();
    CK_SESSION_HANDLE second = Open(CKF_RW_SESSION, 2);
    LoginUser(second);
    ASSERT_TRUE(FindClass(second, CKO_CERTIFICATE).empty());
    const std::string der = IssueCertificate(caKey.get(), "Test CA", caKey.get(), "Test CA", true);
    CK_OBJECT_HANDLE stored = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, CreateCertificate(second, der, &stored));
    const std::string id = Attribute(second, stored, CKA_ID);
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(ContainerOneCertificate(), Attribute(session, Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_1"),
                                                   CKA_VALUE));  // DEV1 untouched

    Reload();
    second = Open(CKF_RW_SESSION, 2);
    LoginUser(second);
    std::vector<CK_OBJECT_HANDLE> loaded = FindClass(second, CKO_CERTIFICATE);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(Attribute(second, loaded[0], CKA_VALUE), der);
    EXPECT_EQ(Attribute(second, loaded[0], CKA_LABEL), "QZ_PKCS11_1");
    EXPECT_EQ(Attribute(second, loaded[0], CKA_ID), id);
    // Now container 1 holds a certificate: another one of no container's key
    // does not replace it.
    KeyPtr otherKey(EVP_RSA_gen(1024), EVP_PKEY_free);
    const std::string other = IssueCertificate(otherKey.get(), "Someone", caKey.get(), "Test CA", false);
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, CreateCertificate(second, other, &stored));
    Reload();
    second = Open(CKF_RW_SESSION, 2);
    loaded = FindClass(second, CKO_CERTIFICATE);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(Attribute(second, loaded[0], CKA_VALUE), der);
}

TEST_F(CertificateWriteTest, CreationRefusalsLeaveNothingBehind) {
    MakeDevice("DEV2");  // no containers
    Refresh();
    CK_SESSION_HANDLE empty = Open(CKF_RW_SESSION, 2);
    const std::string certificate = ContainerOneCertificate(), second = ContainerCertificate(2);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509, unknownType = 3;
    CK_BBOOL onToken = CK_TRUE;
    std::string der = "not parsed here";
    CK_ATTRIBUTE noValue[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                              {CKA_TOKEN, &onToken, 1},
                              {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}};
    CK_ATTRIBUTE unknown[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                              {CKA_TOKEN, &onToken, 1},
                              {CKA_CERTIFICATE_TYPE, &unknownType, sizeof unknownType},
                              {CKA_VALUE, der.data(), der.size()}};
    CK_ATTRIBUTE noType[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, 1},
                             {CKA_VALUE, der.data(), der.size()}};
    CK_ATTRIBUTE complete[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                               {CKA_TOKEN, &onToken, 1},
                               {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                               {CKA_VALUE, der.data(), der.size()}};
    // A CA's certificate and a peer's: of keys no container holds, while
    // both containers hold keys and certificates.
    const std::string caCertificate = IssueCertificate(caKey.get(), "Test CA", caKey.get(), "Test CA", true);
    KeyPtr peerKey(EVP_RSA_gen(1024), EVP_PKEY_free), ecKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::string peerCertificate =
        IssueCertificate(peerKey.get(), "Peer", caKey.get(), "Test CA", false);
    const std::string ecCertificate = IssueCertificate(ecKey.get(), "EC", ecKey.get(), "EC", false);
    const std::string certificateOfFirst = IssuedForContainer(session, 1, "Issued to first");
    auto x509Of = [&](const std::string &bytes) {
        return std::vector<CK_ATTRIBUTE>{{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                         {CKA_TOKEN, &onToken, 1},
                                         {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                         {CKA_VALUE, const_cast<char *>(bytes.data()), bytes.size()}};
    };
    std::vector<CK_ATTRIBUTE> ca = x509Of(caCertificate), peer = x509Of(peerCertificate),
                              ec = x509Of(ecCertificate), ofFirst = x509Of(certificateOfFirst);
    std::string tooLong(4097, 'c');
    CK_ATTRIBUTE longCertificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &onToken, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_VALUE, tooLong.data(), tooLong.size()}};
    struct REFUSAL {
        const char *what;
        CK_SESSION_HANDLE session;
        CK_ATTRIBUTE *attributes;
        CK_ULONG count;
        CK_RV expected;
    };
    const REFUSAL refusals[] = {
        {"X.509 without a value", session, noValue, 3, CKR_TEMPLATE_INCOMPLETE},
        {"unknown certificate type", session, unknown, 4, CKR_GENERAL_ERROR},
        {"no certificate type", session, noType, 3, CKR_TEMPLATE_INCOMPLETE},
        {"not a certificate", session, complete, 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a CA's certificate", session, ca.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a peer's certificate", session, peer.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a certificate of an EC key", session, ec.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        // A token without containers holds no key the certificate could certify.
        {"token without containers", empty, ofFirst.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate longer than a load reads", session, longCertificate, 4, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    LoginUser(session);
    LoginUser(empty);
    const size_t objectsBefore = Find(session).size();
    for (const REFUSAL &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ULONG imports = device.callCount("SKF_ImportCertificate");
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(refusal.expected,
                   p11->C_CreateObject(refusal.session, refusal.attributes, refusal.count, &object));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(device.callCount("SKF_ImportCertificate"), imports);
        EXPECT_EQ(OpenTokenHandles(), 0u);
        EXPECT_EQ(ContainerOneCertificate(), certificate);
        EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
    }
    EXPECT_EQ(Find(session).size(), objectsBefore);
    EXPECT_TRUE(Find(empty).empty());
    EXPECT_EQ(ContainerOneCertificate(), certificate);
    EXPECT_EQ(ContainerCertificate(2), second);
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    // The next load finds container 1's certificate as it was.
    session = Reload();
    EXPECT_EQ(Attribute(session, Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_1"), CKA_VALUE), certificate);
    EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
}

}  // namespace
