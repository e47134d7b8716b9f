// A token load of an SM2 container beside an RSA one: the SM2 certificate,
// EC public key and EC private key with one CKA_ID (the SHA-1 digest of the
// uncompressed point), their curve and point as Cryptoki encodes them, and
// what the keys are for; the RSA container's objects as before.
#include <openssl/x509.h>

#include "sm2_fixture.h"

namespace {

std::string Ulong(CK_ULONG value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

std::string Bool(bool value) {
    return std::string(1, value ? CK_TRUE : CK_FALSE);
}

// The DER of a part of a certificate, as OpenSSL encodes it.
template <typename PART>
std::string Der(const PART *part, int (*encode)(const PART *, unsigned char **)) {
    unsigned char *der = nullptr;
    int length = encode(part, &der);
    std::string out = length > 0 ? std::string(reinterpret_cast<char *>(der), size_t(length)) : std::string();
    OPENSSL_free(der);
    return out;
}

TEST_F(Sm2TokenTest, AnSm2ContainerGivesItsCertificateAndEcKeysBesideTheRsaContainer) {
    ASSERT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
    ASSERT_EQ(FindClass(session, CKO_PUBLIC_KEY).size(), 2u);
    ASSERT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 2u);
    const std::string point = UncompressedPoint(certifiedKey);
    ASSERT_EQ(point.size(), 65u);
    const std::string ecPoint = std::string("\x04\x41", 2) + point;
    const std::string id = Sha1(point);
    const struct {
        const char *what;
        CK_OBJECT_HANDLE object;
        CK_ATTRIBUTE_TYPE type;
        std::string value;
    } expected[] = {
        {"private key type", sm2Private, CKA_KEY_TYPE, Ulong(CKK_EC)},
        {"private key ID", sm2Private, CKA_ID, id},
        {"private key curve", sm2Private, CKA_EC_PARAMS, Sm2CurveParameters()},
        {"private key point", sm2Private, CKA_EC_POINT, ecPoint},
        {"private key signs", sm2Private, CKA_SIGN, Bool(true)},
        {"private key decrypts not", sm2Private, CKA_DECRYPT, Bool(false)},
        {"private key derives not", sm2Private, CKA_DERIVE, Bool(false)},
        {"private key recovers not", sm2Private, CKA_SIGN_RECOVER, Bool(false)},
        {"private key unwraps not", sm2Private, CKA_UNWRAP, Bool(false)},
        {"private key sensitive", sm2Private, CKA_SENSITIVE, Bool(true)},
        {"private key local", sm2Private, CKA_LOCAL, Bool(true)},
        {"public key type", sm2Public, CKA_KEY_TYPE, Ulong(CKK_EC)},
        {"public key ID", sm2Public, CKA_ID, id},
        {"public key curve", sm2Public, CKA_EC_PARAMS, Sm2CurveParameters()},
        {"public key point", sm2Public, CKA_EC_POINT, ecPoint},
        {"public key verifies", sm2Public, CKA_VERIFY, Bool(true)},
        {"public key recovers not", sm2Public, CKA_VERIFY_RECOVER, Bool(false)},
        {"public key encrypts not", sm2Public, CKA_ENCRYPT, Bool(false)},
        {"public key wraps not", sm2Public, CKA_WRAP, Bool(false)},
        {"certificate ID", sm2Certificate, CKA_ID, id},
        {"certificate type", sm2Certificate, CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)},
    };
    for (const auto &attribute : expected) {
        SCOPED_TRACE(attribute.what);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(Attribute(session, attribute.object, attribute.type, &rv), attribute.value);
        EXPECT_CKR(CKR_OK, rv);
    }
    // Subject, issuer and serial number as for an RSA certificate.
    const std::string value = Attribute(session, sm2Certificate, CKA_VALUE);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(value.data());
    X509 *certificate = d2i_X509(nullptr, &bytes, long(value.size()));
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(Attribute(session, sm2Certificate, CKA_SUBJECT),
              Der<X509_NAME>(X509_get_subject_name(certificate), i2d_X509_NAME));
    EXPECT_EQ(Attribute(session, sm2Certificate, CKA_ISSUER),
              Der<X509_NAME>(X509_get_issuer_name(certificate), i2d_X509_NAME));
    std::string serial = Der<ASN1_INTEGER>(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER);
    ASSERT_GT(serial.size(), 2u);
    EXPECT_EQ(Attribute(session, sm2Certificate, CKA_SERIAL_NUMBER), serial.substr(2));
    X509_free(certificate);
    // An application finds the key of the certificate by its ID, and the
    // RSA container's objects carry their own type and ID.
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byId[] = {{CKA_CLASS, &privateClass, sizeof privateClass},
                           {CKA_ID, const_cast<char *>(id.data()), id.size()}};
    EXPECT_EQ(Find(session, {byId[0], byId[1]}), std::vector<CK_OBJECT_HANDLE>{sm2Private});
    for (CK_OBJECT_CLASS objectClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        CK_OBJECT_HANDLE rsa = Labelled(objectClass, "QZ_PKCS11_1");
        EXPECT_EQ(UlongAttribute(session, rsa, CKA_KEY_TYPE), CKK_RSA);
        EXPECT_EQ(Attribute(session, rsa, CKA_MODULUS).size(), 128u);
        EXPECT_EQ(Attribute(session, rsa, CKA_ID),
                  Attribute(session, Labelled(CKO_CERTIFICATE, "QZ_PKCS11_1"), CKA_ID));
        EXPECT_NE(Attribute(session, rsa, CKA_ID), id);
    }
}

// A new SM2 key in the container: its keys take the new point's ID, and the
// certificate left behind keeps its own key's, so no client pairs them.
TEST_F(Sm2TokenTest, ANewSm2KeyIsNotPairedWithTheCertificateLeftBehind) {
    COMMAND_RESULT made = Softskf({"container", "DEV1", "second", "--sm2", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_NO_FATAL_FAILURE(Reload());
    // Container 2's certificate stays; its new key gets the new point's ID.
    CK_OBJECT_HANDLE certificate = Labelled(CKO_CERTIFICATE, "QZ_PKCS11_2");
    CK_OBJECT_HANDLE publicKey = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_2");
    std::string ecPoint = Attribute(session, publicKey, CKA_EC_POINT);
    ASSERT_EQ(ecPoint.size(), 67u);
    EXPECT_EQ(Attribute(session, publicKey, CKA_ID), Sha1(ecPoint.substr(2)));
    EXPECT_EQ(Attribute(session, certificate, CKA_ID), Sha1(UncompressedPoint(certifiedKey)));
    EXPECT_NE(Attribute(session, certificate, CKA_ID), Attribute(session, publicKey, CKA_ID));
    EXPECT_EQ(Attribute(session, Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2"), CKA_ID),
              Attribute(session, publicKey, CKA_ID));
}

// A container without a certificate: an SM2 pair shows its keys alone,
// under the container's label, and signs; an RSA pair without its
// certificate stays out, as before.
// Containers without certificates show the keys of their pairs, SM2 and
// RSA alike, with their containers' labels.
TEST_F(Sm2TokenTest, PairsWithoutCertificatesShowTheirKeys) {
    MakeDevice("DEV2", "Second token", "FEDCBA9876543210");
    for (const std::vector<std::string> &pair :
         {std::vector<std::string>{"first", "--sm2"}, std::vector<std::string>{"second", "--rsa", "1024"}}) {
        std::vector<std::string> command = {"container", "DEV2"};
        command.insert(command.end(), pair.begin(), pair.end());
        command.insert(command.end(), {"--user-pin", kUserPin});
        COMMAND_RESULT made = Softskf(command);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    ASSERT_NO_FATAL_FAILURE(Reload());
    session = Open(CKF_RW_SESSION, 2);
    LoginUser(session);
    EXPECT_TRUE(FindClass(session, CKO_CERTIFICATE).empty());
    ASSERT_EQ(FindClass(session, CKO_PUBLIC_KEY).size(), 2u);
    ASSERT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 2u);
    CK_OBJECT_HANDLE rsaKey = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2");
    EXPECT_EQ(UlongAttribute(session, rsaKey, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_EQ(Attribute(session, rsaKey, CKA_ID),
              Attribute(session, Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_2"), CKA_ID));
    CK_OBJECT_HANDLE privateKey = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1");
    CK_OBJECT_HANDLE publicKey = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_1");
    EXPECT_EQ(UlongAttribute(session, privateKey, CKA_KEY_TYPE), CKK_EC);
    const std::string ecPoint = Attribute(session, publicKey, CKA_EC_POINT);
    ASSERT_EQ(ecPoint.size(), 67u);
    EXPECT_EQ(Attribute(session, privateKey, CKA_ID), Sha1(ecPoint.substr(2)));
    EXPECT_EQ(Attribute(session, publicKey, CKA_ID), Sha1(ecPoint.substr(2)));
    CK_RV rv = CKR_OK;
    const std::string message = "signed without a certificate";
    std::string signature = Sign(privateKey, CKM_SM2_SM3, message, &rv);
    ASSERT_CKR(CKR_OK, rv);
    EVP_PKEY *key = Sm2KeyOfPoint(ecPoint.substr(2));
    EXPECT_TRUE(OpensslVerifiesMessage(key, kDefaultSm2Id, message, signature));
    EVP_PKEY_free(key);
}

// A certificate issued for a generated SM2 pair is stored in its container
// (a new one), and the next load pairs it with the keys;
// a certificate of an SM2 key no container holds is refused.
TEST_F(Sm2TokenTest, ACertificateOfAGeneratedSm2PairIsStoredWithIt) {
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_NO_FATAL_FAILURE(GenerateSm2Pair(&publicKey, &privateKey));
    const std::string id = Attribute(session, publicKey, CKA_ID);
    EVP_PKEY *key = Sm2KeyOfPoint(Attribute(session, publicKey, CKA_EC_POINT).substr(2));
    EVP_PKEY *stranger = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    const std::string issued = IssueSm2Certificate(key, "New SM2 pair"),
                      other = IssueSm2Certificate(stranger, "Stranger");
    EVP_PKEY_free(key);
    EVP_PKEY_free(stranger);
    ASSERT_FALSE(issued.empty());
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    auto store = [&](const std::string &der, CK_OBJECT_HANDLE *object) {
        CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &yes, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
        return p11->C_CreateObject(session, certificate, 4, object);
    };
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, store(other, &object));
    ASSERT_CKR(CKR_OK, store(issued, &object));
    EXPECT_EQ(Attribute(session, object, CKA_ID), id);
    ASSERT_NO_FATAL_FAILURE(Reload());
    // The pair's container is the token's third, after the two it had.
    CK_OBJECT_HANDLE loaded = Labelled(CKO_CERTIFICATE, "QZ_PKCS11_3");
    EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), issued);
    EXPECT_EQ(Attribute(session, loaded, CKA_ID), id);
    EXPECT_EQ(Attribute(session, Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_3"), CKA_ID), id);
    EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 3u);
}

}  // namespace
