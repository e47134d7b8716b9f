// Unit tests of the certificate attribute extraction
// (storage/certificate_attributes.h), on certificates made here with OpenSSL.
//
// The expected values are worked out independently of the code under test:
// subject, issuer, serial number and the RSAPublicKey come from walking the
// certificate's own DER bytes, and the key identifier from hashing the
// defined window of that RSAPublicKey.
#include "storage/certificate_attributes.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "unit_support.h"

using unit_support::Bytes;
using unit_support::BytesOf;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// ---------------------------------------------------------------- a small DER reader

struct DerElement {
    uint8_t tag;
    // Offsets count from the start of the whole buffer, not from the parent element, so End() of
    // one element can be passed directly to ReadElement as the start of its next sibling.
    size_t start;   // offset of the tag byte
    size_t header;  // tag and length octets
    size_t length;  // content octets
    size_t End() const { return start + header + length; }
    size_t Content() const { return start + header; }
};

// Reads the element at `offset`; fails the test if it runs past the bytes.
DerElement ReadElement(const Bytes &der, size_t offset) {
    // The element is first taken as short form: one tag octet, one length octet, header of 2. The
    // at() calls throw past the end of the buffer, so a truncated header ends the test instead of
    // reading stray memory.
    DerElement element{der.at(offset), offset, 2, der.at(offset + 1)};
    // Long form: the low seven bits count the big-endian length octets that follow. For 82 01 0A
    // there are two of them, giving a length of 0x010A = 266 and a header of 4.
    if (element.length & 0x80) {
        size_t octets = element.length & 0x7F;
        element.length = 0;
        for (size_t i = 0; i < octets; i++) element.length = (element.length << 8) | der.at(offset + 2 + i);
        element.header += octets;
    }
    // EXPECT records the failure but lets the walk go on, so an overrun shows up here before a
    // later Slice works from the bad length.
    EXPECT_LE(element.End(), der.size());
    return element;
}

// The range is not checked here. Callers must pass a start and length that lie inside the buffer,
// as those of an element that passed ReadElement do.
Bytes Slice(const Bytes &der, size_t start, size_t length) {
    return Bytes(der.begin() + start, der.begin() + start + length);
}

// The fields of a certificate, cut out of its DER encoding.
struct CertificateFields {
    // The content octets without tag and length, including any leading 00 that DER adds to keep a
    // number positive.
    Bytes serialContent;
    // Issuer and subject are kept as complete elements with tag and length, because the extraction
    // is compared against the whole encoded Name.
    Bytes issuer;
    Bytes subject;
    Bytes rsaPublicKey;  // the BIT STRING content of subjectPublicKeyInfo
};

// Walks TBSCertificate in its fixed field order: version, serial, signature algorithm, issuer,
// validity, subject, public key info. Content() steps down into an element and End() steps over it
// to the next sibling, so each read depends on the one before and none can be skipped.
CertificateFields CutFields(const Bytes &der) {
    DerElement certificate = ReadElement(der, 0);
    DerElement tbs = ReadElement(der, certificate.Content());
    size_t cursor = tbs.Content();
    DerElement element = ReadElement(der, cursor);
    // The version is an optional field that DER omits for version 1. MakeCertificate sets version
    // 3, so the tag is present in these certificates and the serial number is the second element.
    if (element.tag == 0xA0) {  // explicit version
        cursor = element.End();
        element = ReadElement(der, cursor);
    }
    CertificateFields fields;
    EXPECT_EQ(element.tag, 0x02);
    fields.serialContent = Slice(der, element.Content(), element.length);
    DerElement signature = ReadElement(der, element.End());
    DerElement issuer = ReadElement(der, signature.End());
    fields.issuer = Slice(der, issuer.start, issuer.End() - issuer.start);
    DerElement validity = ReadElement(der, issuer.End());
    DerElement subject = ReadElement(der, validity.End());
    fields.subject = Slice(der, subject.start, subject.End() - subject.start);
    DerElement publicKeyInfo = ReadElement(der, subject.End());
    DerElement algorithm = ReadElement(der, publicKeyInfo.Content());
    // The public key info holds two siblings: the algorithm identifier, which is stepped over, and
    // the BIT STRING that wraps the encoded key.
    DerElement bits = ReadElement(der, algorithm.End());
    EXPECT_EQ(bits.tag, 0x03);
    // Skip the unused-bits octet of the BIT STRING.
    fields.rsaPublicKey = Slice(der, bits.Content() + 1, bits.length - 1);
    return fields;
}

Bytes Sha1(const Bytes &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr), 1);
    return Bytes(digest, digest + length);
}

// The key identifier by its definition: SHA-1 of the RSAPublicKey without its
// first 7 and last 5 bytes.
Bytes KeyIdWindow(const Bytes &rsaPublicKey) {
    // With a 1024-bit modulus and exponent 65537 the 7 bytes are 30 81 89 02 81 81 00 and the last
    // 5 are 02 03 01 00 01, which leaves the 128 modulus bytes. The offsets do not move with the
    // key size, so other sizes leave a different cut. The input must hold at least 12 bytes.
    return Bytes(rsaPublicKey.begin() + 7, rsaPublicKey.end() - 5);
}

// Returns the modulus big-endian without leading zeros, since BN_num_bytes counts significant
// bytes. It therefore lacks the 00 sign octet that the DER INTEGER carries.
Bytes Modulus(EVP_PKEY *key) {
    // Passing a null BIGNUM makes OpenSSL allocate one, which the caller then owns; the BnPtr
    // below releases it.
    BIGNUM *n = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n), 1);
    BnPtr modulus(n, BN_free);
    Bytes bytes(BN_num_bytes(n));
    BN_bn2bin(n, bytes.data());
    return bytes;
}

// ---------------------------------------------------------------- making certificates

NamePtr MakeName(const std::vector<std::string> &organisationalUnits) {
    // Every entry is appended (location -1) as a relative name of its own (set 0), so the encoding
    // grows by one complete SET per unit.
    NamePtr name(X509_NAME_new(), X509_NAME_free);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("unit test"), -1, -1, 0);
    for (const std::string &unit : organisationalUnits) {
        // A plain string type: no upper bound on the length is applied.
        X509_NAME_add_entry_by_NID(name.get(), NID_organizationalUnitName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char *>(unit.data()),
                                   static_cast<int>(unit.size()), -1, 0);
    }
    return name;
}

// With a null output pointer i2d only computes the encoded length and writes nothing.
size_t NameLength(const X509_NAME *name) {
    return static_cast<size_t>(i2d_X509_NAME(name, nullptr));
}

// A name whose DER encoding is exactly `length` bytes long: a common name and
// one organisational unit whose length is searched for.
NamePtr NameOfLength(size_t length) {
    // Tries unit lengths upwards until the encoding fits. For 510 bytes the unit is 469 long: its
    // SET takes 469 + 17 = 486 bytes, the common name 20, the outer header 4. Some totals cannot
    // be reached, because a length field that gains an octet makes the size jump by more than one;
    // those end in the failure below.
    for (size_t unit = 1; unit < length; unit++) {
        NamePtr name = MakeName({std::string(unit, 'u')});
        if (NameLength(name.get()) == length) return name;
    }
    ADD_FAILURE() << "no name of length " << length;
    return MakeName({});
}

// Holds borrowed pointers only. The key and both names must stay alive until MakeCertificate
// returns, and they remain the caller's to free.
struct CertificateRecipe {
    EVP_PKEY *key;
    std::string serialHex;  // BN_hex2bn syntax, "-" for negative
    const X509_NAME *subject;
    const X509_NAME *issuer;
};

Bytes MakeCertificate(const CertificateRecipe &recipe) {
    CertPtr certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    BIGNUM *serial = nullptr;
    EXPECT_NE(BN_hex2bn(&serial, recipe.serialHex.c_str()), 0);
    BnPtr serialHolder(serial, BN_free);
    EXPECT_NE(BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get())), nullptr);
    X509_set_subject_name(certificate.get(), recipe.subject);
    X509_set_issuer_name(certificate.get(), recipe.issuer);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    EXPECT_EQ(X509_set_pubkey(certificate.get(), recipe.key), 1);
    // SM2 keys sign with SM3, the others with SHA-256.
    const EVP_MD *digest = EVP_PKEY_is_a(recipe.key, "SM2") ? EVP_sm3() : EVP_sha256();
    EXPECT_GT(X509_sign(certificate.get(), recipe.key, digest), 0);
    unsigned char *der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    EXPECT_GT(length, 0);
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// The capacities the token load offers.
struct Outputs {
    // The 0xEE filler makes untouched buffers recognisable: a test can compare a whole buffer with
    // the filler to show that a failed step wrote nothing.
    Bytes label = Bytes(62, 0xEE);
    Bytes id = Bytes(256, 0xEE);
    Bytes serial = Bytes(62, 0xEE);
    Bytes subject = Bytes(510, 0xEE);
    Bytes issuer = Bytes(254, 0xEE);
    // Each length goes in as a capacity and comes back as the number of bytes written. A value
    // that fails or is not reached keeps its capacity, which is what the failure tests look for.
    CK_ULONG labelLen = 62, idLen = 256, serialLen = 62, subjectLen = 510, issuerLen = 254;

    // Use a fresh Outputs for each extraction: after a success the lengths hold the written sizes,
    // and a second call would take those as its capacities.
    CK_RV Extract(const Bytes &certificate, int labelNumber) {
        return ExtractCertificateAttributes(certificate.data(), certificate.size(), labelNumber, label.data(),
                                            &labelLen, id.data(), &idLen, serial.data(), &serialLen,
                                            subject.data(), &subjectLen, issuer.data(), &issuerLen);
    }
    // These accessors cut each buffer to its reported length, so they mean something once that
    // value has been written. The label's length leaves out its terminating zero.
    Bytes Label() const { return Slice(label, 0, labelLen); }
    Bytes Id() const { return Slice(id, 0, idLen); }
    Bytes Serial() const { return Slice(serial, 0, serialLen); }
    Bytes Subject() const { return Slice(subject, 0, subjectLen); }
    Bytes Issuer() const { return Slice(issuer, 0, issuerLen); }
};

class CertificateAttributes : public testing::Test {
protected:
    // Key generation is slow, so the keys are made once per suite and shared by its tests, which
    // must not change them. The parameterised suites derived from this fixture run this again and
    // assign the same static pointers anew.
    static void SetUpTestSuite() {
        rsa1024 = EVP_RSA_gen(1024);
        rsa2048 = EVP_RSA_gen(2048);
        ec256 = EVP_EC_gen("P-256");
        ASSERT_NE(rsa1024, nullptr);
        ASSERT_NE(rsa2048, nullptr);
        ASSERT_NE(ec256, nullptr);
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(rsa1024);
        EVP_PKEY_free(rsa2048);
        EVP_PKEY_free(ec256);
    }
    static inline EVP_PKEY *rsa1024 = nullptr;
    static inline EVP_PKEY *rsa2048 = nullptr;
    static inline EVP_PKEY *ec256 = nullptr;

    // The names differ from each other so that a swap of subject and issuer in the extraction
    // would be noticed. They are built afresh for each test.
    NamePtr subject = MakeName({"subject unit"});
    NamePtr issuer = MakeName({"issuing unit"});
};

// Checks every output against the fields cut out of the certificate.
void ExpectMatchesCertificate(const Outputs &out, const Bytes &certificate) {
    // Needs an RSA certificate: the identifier is computed from the BIT STRING as an RSAPublicKey.
    // The label is not checked here, since it comes from the number passed in and not from the
    // certificate.
    CertificateFields fields = CutFields(certificate);
    EXPECT_EQ(out.Serial(), fields.serialContent);
    EXPECT_EQ(out.Subject(), fields.subject);
    EXPECT_EQ(out.Issuer(), fields.issuer);
    EXPECT_EQ(out.Id(), Sha1(KeyIdWindow(fields.rsaPublicKey)));
}

// ---------------------------------------------------------------- whole extractions

TEST_F(CertificateAttributes, Rsa1024WithSerial05) {
    Bytes certificate = MakeCertificate({rsa1024, "05", subject.get(), issuer.get()});
    Outputs out;
    ASSERT_CKR(CKR_OK, out.Extract(certificate, 1));
    EXPECT_EQ(out.Label(), BytesOf(std::string("QZ_PKCS11_1")));
    EXPECT_EQ(out.label[11], 0) << "label is written with its terminating zero";
    EXPECT_EQ(out.Serial(), (Bytes{0x05}));
    EXPECT_EQ(out.idLen, 20u);
    ExpectMatchesCertificate(out, certificate);

    // For 1024 bits and exponent 65537 the window is exactly the modulus.
    CertificateFields fields = CutFields(certificate);
    // 140 bytes are a 3-byte SEQUENCE header, 132 for the modulus INTEGER (02 81 81 00 plus 128
    // bytes) and 5 for the exponent. Taking off 7 and 5 leaves 128.
    ASSERT_EQ(fields.rsaPublicKey.size(), 140u);
    Bytes modulus = Modulus(rsa1024);
    ASSERT_EQ(modulus.size(), 128u);
    EXPECT_EQ(KeyIdWindow(fields.rsaPublicKey), modulus);
    EXPECT_EQ(out.Id(), Sha1(modulus));
}

TEST_F(CertificateAttributes, Rsa2048WithSerial80) {
    Bytes certificate = MakeCertificate({rsa2048, "80", subject.get(), issuer.get()});
    Outputs out;
    ASSERT_CKR(CKR_OK, out.Extract(certificate, 2));
    EXPECT_EQ(out.Label(), BytesOf(std::string("QZ_PKCS11_2")));
    // 0x80 has its top bit set, so DER puts a 00 in front to keep the number positive, and the
    // extraction hands that octet on.
    EXPECT_EQ(out.Serial(), (Bytes{0x00, 0x80}));
    ExpectMatchesCertificate(out, certificate);

    // For 2048 bits the window starts with the last two length octets 01 00
    // of the modulus INTEGER, so the identifier is not the modulus's digest.
    CertificateFields fields = CutFields(certificate);
    // The encoding starts 30 82 01 0A 02 82 01 01 00, nine bytes before the modulus. Cutting seven
    // leaves 01 00 in front of it: 270 - 12 = 258 = 2 + 256.
    ASSERT_EQ(fields.rsaPublicKey.size(), 270u);
    Bytes modulus = Modulus(rsa2048);
    ASSERT_EQ(modulus.size(), 256u);
    Bytes window = {0x01, 0x00};
    window.insert(window.end(), modulus.begin(), modulus.end());
    EXPECT_EQ(KeyIdWindow(fields.rsaPublicKey), window);
    EXPECT_EQ(out.Id(), Sha1(window));
    EXPECT_NE(out.Id(), Sha1(modulus));
}

TEST_F(CertificateAttributes, SameCertificateInTwoContainersDiffersOnlyInLabel) {
    Bytes certificate = MakeCertificate({rsa1024, "1234", subject.get(), issuer.get()});
    Outputs first, second;
    ASSERT_CKR(CKR_OK, first.Extract(certificate, 1));
    ASSERT_CKR(CKR_OK, second.Extract(certificate, 2));
    EXPECT_EQ(first.Id(), second.Id());
    EXPECT_EQ(first.Serial(), second.Serial());
    EXPECT_EQ(first.Label(), BytesOf(std::string("QZ_PKCS11_1")));
    EXPECT_EQ(second.Label(), BytesOf(std::string("QZ_PKCS11_2")));
}

TEST_F(CertificateAttributes, BytesAfterTheCertificateAreIgnored) {
    Bytes certificate = MakeCertificate({rsa1024, "05", subject.get(), issuer.get()});
    Bytes padded = certificate;
    // The outer SEQUENCE states its own length, so the end of the certificate is known without the
    // buffer size. Extra bytes are accepted, whereas a missing one is refused in
    // BytesThatAreNotACertificateFailAfterTheLabel.
    padded.insert(padded.end(), 100, 0x00);
    Outputs plain, withTail;
    ASSERT_CKR(CKR_OK, plain.Extract(certificate, 1));
    ASSERT_CKR(CKR_OK, withTail.Extract(padded, 1));
    EXPECT_EQ(withTail.Id(), plain.Id());
    EXPECT_EQ(withTail.Subject(), plain.Subject());
    EXPECT_EQ(withTail.Issuer(), plain.Issuer());
}

// ---------------------------------------------------------------- serial numbers

struct SerialCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char *name;
    const char *hex;
    Bytes content;
};

class SerialNumbers : public CertificateAttributes, public testing::WithParamInterface<SerialCase> {};

TEST_P(SerialNumbers, AreTheIntegerContentOctets) {
    const SerialCase &c = GetParam();
    Bytes certificate = MakeCertificate({rsa1024, c.hex, subject.get(), issuer.get()});
    Outputs out;
    ASSERT_CKR(CKR_OK, out.Extract(certificate, 1));
    // Checked twice: against octets written out by hand in the table and against those OpenSSL
    // actually encoded, so a mistake in the DER reader cannot hide one in the extraction.
    EXPECT_EQ(out.Serial(), c.content);
    EXPECT_EQ(out.Serial(), CutFields(certificate).serialContent);
}

// Gives 21 octets: the sign octet 00, then F0 to FF, then F0 to F3 as i % 16 wraps at 16. This
// matches the 20-byte hex serial in the table.
Bytes HighBitSerial() {
    Bytes bytes = {0x00};
    for (int i = 0; i < 20; i++) bytes.push_back(static_cast<uint8_t>(0xF0 + (i % 16)));
    return bytes;
}

// The cases sit at the edges of DER's minimal two's complement form. 7F fits in one octet while 80
// needs a leading 00; -128 fits as 80, but -129 needs FF 7F. Zero is still one octet.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialNumbers,
    testing::Values(SerialCase{"Five", "05", {0x05}}, SerialCase{"Hex80", "80", {0x00, 0x80}},
                    SerialCase{"Hex7F", "7F", {0x7F}}, SerialCase{"HexFF", "FF", {0x00, 0xFF}},
                    SerialCase{"Hex0100", "0100", {0x01, 0x00}}, SerialCase{"Zero", "0", {0x00}},
                    SerialCase{"MinusOne", "-1", {0xFF}}, SerialCase{"Minus128", "-80", {0x80}},
                    SerialCase{"Minus129", "-81", {0xFF, 0x7F}},
                    SerialCase{"TwentyBytesHighBit", "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFF0F1F2F3",
                               HighBitSerial()}),
    [](const testing::TestParamInfo<SerialCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- failures

TEST_F(CertificateAttributes, SubjectOf510BytesFitsAnd511DoesNot) {
    // 510 is the subject capacity in Outputs, so this pair tests the limit from both sides. The
    // lengths are asserted first, so that a wrong name cannot pass for a wrong limit.
    NamePtr fits = NameOfLength(510);
    NamePtr tooLong = NameOfLength(511);
    ASSERT_EQ(NameLength(fits.get()), 510u);
    ASSERT_EQ(NameLength(tooLong.get()), 511u);

    Outputs ok;
    ASSERT_CKR(CKR_OK, ok.Extract(MakeCertificate({rsa1024, "05", fits.get(), issuer.get()}), 1));
    EXPECT_EQ(ok.subjectLen, 510u);

    Outputs failed;
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
               failed.Extract(MakeCertificate({rsa1024, "05", tooLong.get(), issuer.get()}), 1));
    // The steps before the subject have written their values; those after
    // it have not run.
    EXPECT_EQ(failed.Label(), BytesOf(std::string("QZ_PKCS11_1")));
    EXPECT_EQ(failed.Serial(), (Bytes{0x05}));
    // The length is still the capacity and not the 511 bytes needed: a caller does not learn the
    // required size from a failure.
    EXPECT_EQ(failed.subjectLen, 510u);
    EXPECT_EQ(failed.subject, Bytes(510, 0xEE));
    EXPECT_EQ(failed.idLen, 256u);
    EXPECT_EQ(failed.issuerLen, 254u);
}

TEST_F(CertificateAttributes, IssuerOf254BytesFitsAnd255DoesNot) {
    NamePtr fits = NameOfLength(254);
    NamePtr tooLong = NameOfLength(255);
    ASSERT_EQ(NameLength(fits.get()), 254u);
    ASSERT_EQ(NameLength(tooLong.get()), 255u);

    Outputs ok;
    ASSERT_CKR(CKR_OK, ok.Extract(MakeCertificate({rsa1024, "05", subject.get(), fits.get()}), 1));
    EXPECT_EQ(ok.issuerLen, 254u);

    Outputs failed;
    Bytes certificate = MakeCertificate({rsa1024, "05", subject.get(), tooLong.get()});
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL, failed.Extract(certificate, 1));
    // Together with the subject test this pins the order of the steps: label, serial, subject,
    // identifier, issuer. Moving a step changes which outputs are filled after a failure.
    EXPECT_EQ(failed.Subject(), CutFields(certificate).subject);
    EXPECT_EQ(failed.idLen, 20u) << "the identifier comes before the issuer";
    EXPECT_EQ(failed.issuerLen, 254u);
}

TEST_F(CertificateAttributes, EllipticCurveKeyFailsAfterTheSubject) {
    // The certificate itself is well formed, so parsing succeeds and serial and subject are
    // delivered. The key type matters first when the identifier is due, and the issuer after it is
    // not reached.
    Bytes certificate = MakeCertificate({ec256, "05", subject.get(), issuer.get()});
    Outputs out;
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, out.Extract(certificate, 1));
    EXPECT_EQ(out.Serial(), (Bytes{0x05}));
    EXPECT_EQ(out.Subject(), CutFields(certificate).subject);
    EXPECT_EQ(out.idLen, 256u);
    EXPECT_EQ(out.id, Bytes(256, 0xEE));
    EXPECT_EQ(out.issuerLen, 254u);
}

// An SM2 certificate: the attributes as for RSA, and as its ID the SHA-1
// digest of the key's uncompressed point, which CertificateSm2Point gives;
// the point of a certificate of another key is refused.
TEST_F(CertificateAttributes, Sm2KeyGivesTheDigestOfItsPoint) {
    EVP_PKEY *sm2 = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    ASSERT_NE(sm2, nullptr);
    Bytes point(65);
    size_t pointLen = 0;
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(sm2, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed"),
              1);
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(sm2, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                              point.size(), &pointLen),
              1);
    ASSERT_EQ(pointLen, 65u);
    Bytes certificate = MakeCertificate({sm2, "05", subject.get(), issuer.get()});
    EVP_PKEY_free(sm2);
    Outputs out;
    ASSERT_CKR(CKR_OK, out.Extract(certificate, 2));
    EXPECT_EQ(out.Id(), Sha1(point));
    EXPECT_EQ(out.Serial(), (Bytes{0x05}));
    EXPECT_EQ(out.Subject(), CutFields(certificate).subject);
    EXPECT_EQ(out.Issuer(), CutFields(certificate).issuer);
    Bytes read(65, 0);
    ASSERT_CKR(CKR_OK, CertificateSm2Point(certificate.data(), certificate.size(), read.data()));
    EXPECT_EQ(read, point);
    for (EVP_PKEY *other : {ec256, rsa1024}) {
        Bytes otherCertificate = MakeCertificate({other, "05", subject.get(), issuer.get()});
        EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT,
                   CertificateSm2Point(otherCertificate.data(), otherCertificate.size(), read.data()));
    }
    EXPECT_CKR(CKR_DATA_INVALID, CertificateSm2Point(point.data(), point.size(), read.data()));
}

TEST_F(CertificateAttributes, BytesThatAreNotACertificateFailAfterTheLabel) {
    Bytes certificate = MakeCertificate({rsa1024, "05", subject.get(), issuer.get()});
    // The empty case expects CKR_DATA_INVALID even though the data pointer of an empty vector may
    // be null. A null pointer with a non-zero length gives CKR_ARGUMENTS_BAD instead, as
    // NullPointersAreRefused shows.
    std::vector<Bytes> broken = {
        {},
        {0x30},
        BytesOf(std::string("not a certificate at all")),
        Bytes(certificate.begin(), certificate.end() - 1),  // truncated
        Bytes(certificate.begin(), certificate.begin() + certificate.size() / 2),
    };
    Bytes wrongTag = certificate;
    // Turns the outer SEQUENCE tag into a SET tag while all lengths stay right, so the tag alone
    // has to cause the refusal.
    wrongTag[0] = 0x31;
    broken.push_back(wrongTag);
    for (size_t i = 0; i < broken.size(); i++) {
        Outputs out;
        EXPECT_CKR(CKR_DATA_INVALID, out.Extract(broken[i], 1)) << "case " << i;
        EXPECT_EQ(out.Label(), BytesOf(std::string("QZ_PKCS11_1"))) << "case " << i;
        EXPECT_EQ(out.serialLen, 62u) << "case " << i;
    }
}

// One capacity changed from the loader's, and what comes of it.
struct CapacityCase {
    const char *name;
    // A pointer to member lets one test body change whichever length the row names; the other four
    // keep the values Outputs gives them.
    CK_ULONG Outputs::*capacity;
    CK_ULONG value;
    CK_RV expected;
};

class Capacities : public CertificateAttributes, public testing::WithParamInterface<CapacityCase> {};

TEST_P(Capacities, AreCheckedAgainstEachValue) {
    const CapacityCase &c = GetParam();
    // Serial 80 encodes as two octets, 00 80, which makes a capacity of 1 exactly one short in the
    // serial rows.
    Bytes certificate = MakeCertificate({rsa1024, "80", subject.get(), issuer.get()});
    Outputs out;
    out.*c.capacity = c.value;
    EXPECT_CKR(c.expected, out.Extract(certificate, 1));
    if (c.expected != CKR_OK) {
        EXPECT_EQ(out.*c.capacity, c.value) << "a failed value keeps its capacity";
    }
}

// Each limit is tried one short and exact. The label QZ_PKCS11_1 has 11 characters but needs 12
// bytes with its zero, although the reported length is 11. The identifier is a SHA-1 digest of 20
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Capacities,
    testing::Values(CapacityCase{"LabelWithoutRoomForZero", &Outputs::labelLen, 11, CKR_BUFFER_TOO_SMALL},
                    CapacityCase{"LabelExact", &Outputs::labelLen, 12, CKR_OK},
                    CapacityCase{"LabelNone", &Outputs::labelLen, 0, CKR_BUFFER_TOO_SMALL},
                    CapacityCase{"IdOneShort", &Outputs::idLen, 19, CKR_BUFFER_TOO_SMALL},
                    CapacityCase{"IdExact", &Outputs::idLen, 20, CKR_OK},
                    CapacityCase{"SerialOneShort", &Outputs::serialLen, 1, CKR_BUFFER_TOO_SMALL},
                    CapacityCase{"SerialExact", &Outputs::serialLen, 2, CKR_OK}),
    [](const testing::TestParamInfo<CapacityCase> &info) { return std::string(info.param.name); });

TEST_F(CertificateAttributes, LabelNumberIsFormattedAsASignedDecimal) {
    Bytes certificate = MakeCertificate({rsa1024, "05", subject.get(), issuer.get()});
    for (auto [number, text] : std::vector<std::pair<int, std::string>>{
             {1, "QZ_PKCS11_1"}, {2, "QZ_PKCS11_2"}, {10, "QZ_PKCS11_10"}, {-3, "QZ_PKCS11_-3"}}) {
        Outputs out;
        ASSERT_CKR(CKR_OK, out.Extract(certificate, number));
        EXPECT_EQ(out.Label(), BytesOf(text));
        // The zero must directly follow the text at any label length, for instance at index 12 for
        // number 10.
        EXPECT_EQ(out.label[text.size()], 0);
    }
}

TEST_F(CertificateAttributes, NullPointersAreRefused) {
    Bytes certificate = MakeCertificate({rsa1024, "05", subject.get(), issuer.get()});
    Outputs out;
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               ExtractCertificateAttributes(nullptr, 10, 1, out.label.data(), &out.labelLen, out.id.data(),
                                            &out.idLen, out.serial.data(), &out.serialLen, out.subject.data(),
                                            &out.subjectLen, out.issuer.data(), &out.issuerLen));
    // Here the null is a length pointer in the middle of the list. The label is the first output
    // to be written, so an unchanged labelLen afterwards shows that all pointers are checked
    // before any work starts.
    EXPECT_CKR(
        CKR_ARGUMENTS_BAD,
        ExtractCertificateAttributes(certificate.data(), certificate.size(), 1, out.label.data(),
                                     &out.labelLen, out.id.data(), nullptr, out.serial.data(), &out.serialLen,
                                     out.subject.data(), &out.subjectLen, out.issuer.data(), &out.issuerLen));
    EXPECT_EQ(out.labelLen, 62u) << "nothing is written before the arguments are checked";
}

// ---------------------------------------------------------------- key identifiers of keys

Bytes Exponent(EVP_PKEY *key) {
    BIGNUM *e = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    BnPtr exponent(e, BN_free);
    Bytes bytes(BN_num_bytes(e));
    BN_bn2bin(e, bytes.data());
    return bytes;
}

// Checks the return code itself, so refusal tests can ignore the result. The buffer is larger than
// a digest, so the returned slice also shows that the length is set to the bytes written.
Bytes KeyId(const Bytes &modulus, const Bytes &exponent, CK_RV expected = CKR_OK) {
    Bytes id(32, 0xEE);
    CK_ULONG idLen = id.size();
    EXPECT_CKR(expected, RsaPublicKeyId(modulus.data(), modulus.size(), exponent.data(), exponent.size(),
                                        id.data(), &idLen));
    return expected == CKR_OK ? Slice(id, 0, idLen) : Bytes();
}

// A container's key and a certificate of that key carry one identifier; the
// certificate of another key carries another.
TEST_F(CertificateAttributes, AKeysIdentifierIsItsCertificatesWhateverTheModulusSize) {
    for (EVP_PKEY *key : {rsa1024, rsa2048}) {
        Outputs out;
        ASSERT_CKR(CKR_OK, out.Extract(MakeCertificate({key, "05", subject.get(), issuer.get()}), 1));
        Bytes modulus = Modulus(key), exponent = Exponent(key);
        EXPECT_EQ(KeyId(modulus, exponent), out.Id());
        // Leading zero bytes, as a device blob's fixed-width fields hold them.
        Bytes paddedModulus(3, 0x00), paddedExponent = {0x00, 0x01, 0x00, 0x01};
        // Zeros in front do not change a number, so they must be dropped before encoding. If they
        // were kept, the DER lengths and the bytes inside the window would shift, and the key
        // would no longer match its certificate.
        paddedModulus.insert(paddedModulus.end(), modulus.begin(), modulus.end());
        EXPECT_EQ(KeyId(paddedModulus, paddedExponent), out.Id());
    }
    EXPECT_NE(KeyId(Modulus(rsa1024), Exponent(rsa1024)), KeyId(Modulus(rsa2048), Exponent(rsa2048)));
    Bytes otherExponent = {0x03};
    // The exponent lies outside the window for 65537 but still affects it. Exponent 3 encodes in 3
    // bytes, so cutting 5 from the end also removes the last two modulus bytes and the digest
    // differs.
    EXPECT_NE(KeyId(Modulus(rsa1024), otherExponent), KeyId(Modulus(rsa1024), Exponent(rsa1024)));
}

TEST_F(CertificateAttributes, KeyIdentifierRefusals) {
    Bytes modulus = Modulus(rsa1024), exponent = Exponent(rsa1024);
    KeyId(Bytes{}, exponent, CKR_KEY_TYPE_INCONSISTENT);
    KeyId(Bytes(128, 0x00), exponent, CKR_KEY_TYPE_INCONSISTENT);  // zero
    KeyId(modulus, Bytes{}, CKR_KEY_TYPE_INCONSISTENT);
    // The leading 0x7F is not zero, so nothing can be stripped and 513 significant bytes remain,
    // one more than a 4096-bit modulus has.
    KeyId(Bytes(513, 0x7F), exponent, CKR_KEY_TYPE_INCONSISTENT);  // longer than any key the device holds
    // One byte less than a SHA-1 digest. The filler must survive, so the size is checked before
    // anything is copied out.
    Bytes id(19, 0xEE);
    CK_ULONG idLen = id.size();
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL, RsaPublicKeyId(modulus.data(), modulus.size(), exponent.data(),
                                                    exponent.size(), id.data(), &idLen));
    EXPECT_EQ(id, Bytes(19, 0xEE));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               RsaPublicKeyId(nullptr, 1, exponent.data(), exponent.size(), id.data(), &idLen));
}

TEST_F(CertificateAttributes, AnEcKeysIdentifierIsTheDigestOfItsPoint) {
    // The shape of an uncompressed P-256 point: 04, then two 32-byte coordinates, filled here with
    // a constant instead of a real key's values. The whole point is hashed, with no window cut out
    // as for RSA.
    Bytes point(65, 0x5A);
    point[0] = 0x04;
    Bytes id(20, 0xEE);
    CK_ULONG idLen = id.size();
    ASSERT_CKR(CKR_OK, EcPublicKeyId(point.data(), point.size(), id.data(), &idLen));
    EXPECT_EQ(Slice(id, 0, idLen), Sha1(point));
    // An empty point counts as a bad argument, whereas an empty RSA modulus is reported as
    // CKR_KEY_TYPE_INCONSISTENT.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, EcPublicKeyId(point.data(), 0, id.data(), &idLen));
}

TEST_F(CertificateAttributes, TheCertificatesRsaKeyComesOutWithoutLeadingZeros) {
    for (EVP_PKEY *key : {rsa1024, rsa2048}) {
        Bytes certificate = MakeCertificate({key, "05", subject.get(), issuer.get()});
        // 256 bytes hold a 2048-bit modulus exactly. Its INTEGER has 257 content octets, so this
        // fits only if the sign octet is dropped before the capacity is compared.
        Bytes modulus(256, 0xEE), exponent(4, 0xEE);
        CK_ULONG modulusLen = modulus.size(), exponentLen = exponent.size();
        ASSERT_CKR(CKR_OK, CertificateRsaPublicKey(certificate.data(), certificate.size(), modulus.data(),
                                                   &modulusLen, exponent.data(), &exponentLen));
        EXPECT_EQ(Slice(modulus, 0, modulusLen), Modulus(key));
        EXPECT_EQ(Slice(exponent, 0, exponentLen), Exponent(key));
    }
    Bytes modulus(256), exponent(4);
    // These two lengths are shared by the failing calls below. The first two calls fail because of
    // the certificate, not because of the capacities, which are large enough.
    CK_ULONG modulusLen = modulus.size(), exponentLen = exponent.size();
    Bytes ecCertificate = MakeCertificate({ec256, "05", subject.get(), issuer.get()});
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT,
               CertificateRsaPublicKey(ecCertificate.data(), ecCertificate.size(), modulus.data(),
                                       &modulusLen, exponent.data(), &exponentLen));
    Bytes garbage = BytesOf(std::string("not a certificate"));
    EXPECT_CKR(CKR_DATA_INVALID, CertificateRsaPublicKey(garbage.data(), garbage.size(), modulus.data(),
                                                         &modulusLen, exponent.data(), &exponentLen));
    Bytes rsa2048Certificate = MakeCertificate({rsa2048, "05", subject.get(), issuer.get()});
    // Only the stated capacity shrinks, to half of what the 2048-bit modulus needs; the buffer
    // behind it keeps its 256 bytes. The exponent still has room, so the modulus is what causes
    // the refusal.
    modulusLen = 128;
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
               CertificateRsaPublicKey(rsa2048Certificate.data(), rsa2048Certificate.size(), modulus.data(),
                                       &modulusLen, exponent.data(), &exponentLen));
}

}  // namespace
