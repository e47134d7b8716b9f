// The token load on software tokens: which rows a token's containers and
// data files give, in which order, and with which values.
#include "storage/token_loader.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device_units/loader_fixture.h"

namespace loader_test {
namespace {

// Fills a software token through store_, binds it with Attach, runs Load and compares the rows
// with values worked out from the keys, certificates and files just written. A row is found by its
// deviceRef, a base for its class plus the container or file number, so DeviceRefs shows both what
// was loaded and in which order. ExpectContainerRows holds the shared checks of an RSA container;
// the tests add the refs, open handles or single fields. Where the order of data files matters,
// the expected refs follow DeviceFileNames, the token's own listing, and not the order of writing.
const Bytes kExponentF4 = {0x01, 0x00, 0x01};
constexpr const char *kDevice = "loader-token";

Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An empty needle counts as not found. std::search would report it at the start of the haystack,
// and a row with an empty subject would then pass the subject check.
bool Contains(const Bytes &haystack, const Bytes &needle) {
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The rows of container k as one key pair with its certificate gives them.
void ExpectContainerRows(const LoadResult &result, CK_ULONG k, EVP_PKEY *key, const Bytes &certificate,
                         CK_ULONG modulusBits) {
    SCOPED_TRACE("container " + std::to_string(k));
    // The three rows of a container share its number: for k = 1 the refs are 0x401, 0x601 and
    // 0x801.
    const LoadedRow *cert = result.Find(DEVICE_REF_CERTIFICATE + k);
    const LoadedRow *pub = result.Find(DEVICE_REF_PUBLIC_KEY + k);
    const LoadedRow *priv = result.Find(DEVICE_REF_PRIVATE_KEY + k);
    // The pointers are dereferenced below, so a missing row has to end the helper here. A fatal
    // assertion returns from this function only; the calling test goes on.
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(priv, nullptr);
    const std::string label = "QZ_PKCS11_" + std::to_string(k);
    EXPECT_EQ(cert->objectClass, CKO_CERTIFICATE);
    EXPECT_EQ(cert->label, label);
    EXPECT_EQ(cert->privateFlag, CK_FALSE);
    EXPECT_EQ(cert->modifiable, CK_TRUE);
    EXPECT_EQ(cert->certificateType, CKC_X_509);
    EXPECT_EQ(cert->value, certificate);
    // The bare two value bytes are expected. A serial number kept with its DER tag and length, 02
    // 02 12 34, would not match.
    EXPECT_EQ(cert->serialNumber, (Bytes{0x12, 0x34}));
    // The subject has to be the encoded name just as it stands in the certificate, so a search for
    // its bytes is enough and no parsing is needed here.
    EXPECT_TRUE(Contains(certificate, cert->subject)) << "subject is not the certificate's";
    EXPECT_EQ(cert->issuer, cert->subject) << "a self-signed certificate";

    // The key identifier hashes the RSAPublicKey without its first 7 and
    // last 5 bytes: the bare modulus for 1024 bits, 01 00 and the modulus
    // for 2048 bits.
    const Bytes modulus = RsaModulus(key);
    // For 1024 bits the encoding starts 30 81 89 02 81 81 00, which is 7 bytes, and the modulus
    // follows at once. For 2048 bits it starts 30 82 01 0A 02 82 01 01 00, which is 9 bytes, so
    // dropping 7 leaves 01 00 in front: the low byte of the length 0x0101 and the sign byte. Both
    // end in the 5 bytes 02 03 01 00 01 of the exponent.
    const Bytes hashed = modulusBits == 1024 ? modulus : Concat({0x01, 0x00}, modulus);
    EXPECT_EQ(cert->id, Sha1(hashed));
    // One identifier on the three rows is what lets an application match a certificate with its
    // keys.
    EXPECT_EQ(pub->id, cert->id);
    EXPECT_EQ(priv->id, cert->id);

    EXPECT_EQ(pub->objectClass, CKO_PUBLIC_KEY);
    EXPECT_EQ(pub->label, label);
    EXPECT_EQ(pub->keyType, CKK_RSA);
    EXPECT_EQ(pub->modulusBits, modulusBits);
    EXPECT_EQ(pub->modulus, modulus);
    EXPECT_EQ(pub->publicExponent, kExponentF4);

    EXPECT_EQ(priv->objectClass, CKO_PRIVATE_KEY);
    EXPECT_EQ(priv->label, label);
    EXPECT_EQ(priv->privateFlag, CK_TRUE);
    EXPECT_EQ(priv->modifiable, CK_TRUE);
}

// Within a container the order is certificate, public key, private key.
const std::vector<CK_ULONG> kContainerOneRefs = {0x401, 0x601, 0x801};
const std::vector<CK_ULONG> kContainerTwoRefs = {0x402, 0x602, 0x802};
// The rows come container by container, not class by class: 0x402 follows 0x801.
const std::vector<CK_ULONG> kBothContainerRefs = {0x401, 0x601, 0x801, 0x402, 0x602, 0x802};

using TokenContentTest = FreshStoreTest;

// ---------------------------------------------------------------- containers

TEST_F(TokenContentTest, ContainerGivesCertificatePublicAndPrivateKey) {
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "Loader one");
    store_.InitToken(kDevice);
    store_.AddContainer(kDevice, "first", key.get(), certificate);
    Attach();
    LoadResult result = Load();
    // A failed load ends the test here, as comparing its rows would only add misleading failures.
    ASSERT_CKR(CKR_OK, result.rv);
    EXPECT_EQ(result.DeviceRefs(), kContainerOneRefs);
    ExpectContainerRows(result, 1, key.get(), certificate, 1024);
    // The application and the container are closed; the slot keeps its
    // one connection.
    EXPECT_EQ(OpenHandles(), 1u);
}

// Every container, in the list's order (not the names'), container k with
// the label QZ_PKCS11_<k>: the first two as ever, and those after them.
TEST_F(TokenContentTest, EveryContainerInListOrder) {
    Pkey key1024 = GenerateRsaKey(1024);
    Pkey key2048 = GenerateRsaKey(2048);
    Bytes certificate1 = SelfSignedCertificate(key1024.get(), "Loader one");
    Bytes certificate2 = SelfSignedCertificate(key2048.get(), "Loader two");
    store_.InitToken(kDevice);
    // The names sort the other way round from the order of creation. A loader that sorted by name
    // would give number 1 to the 2048-bit key, and the checks of containers 1 and 2 would both
    // fail.
    store_.AddContainer(kDevice, "zz-first", key1024.get(), certificate1);
    store_.AddContainer(kDevice, "aa-second", key2048.get(), certificate2);
    // Container 3 repeats the key and certificate of container 1, so a loader that merged equal
    // objects would lose its rows.
    store_.AddContainer(kDevice, "third", key1024.get(), certificate1);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    std::vector<CK_ULONG> expected = kBothContainerRefs;
    expected.insert(expected.end(), {0x403, 0x603, 0x803});
    EXPECT_EQ(result.DeviceRefs(), expected);
    ExpectContainerRows(result, 1, key1024.get(), certificate1, 1024);
    ExpectContainerRows(result, 2, key2048.get(), certificate2, 2048);
    ExpectContainerRows(result, 3, key1024.get(), certificate1, 1024);
    // 2048 bits are 256 bytes: the modulus comes without the leading zero byte that its DER
    // integer has.
    EXPECT_EQ(result.Find(0x602)->modulus.size(), 256u);
}

// The identifier is derived from the key and so repeats, while the label is derived from the
// container's number and so differs.
TEST_F(TokenContentTest, SameCertificateInBothContainersKeepsTheIdButNotTheLabel) {
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "Shared");
    store_.InitToken(kDevice);
    store_.AddContainer(kDevice, "first", key.get(), certificate);
    store_.AddContainer(kDevice, "second", key.get(), certificate);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    // This has to be fatal, because the lines below dereference the result of Find without a null
    // check.
    ASSERT_EQ(result.DeviceRefs(), kBothContainerRefs);
    EXPECT_EQ(result.Find(0x401)->id, result.Find(0x402)->id);
    EXPECT_EQ(result.Find(0x401)->label, "QZ_PKCS11_1");
    EXPECT_EQ(result.Find(0x402)->label, "QZ_PKCS11_2");
    EXPECT_EQ(result.Find(0x802)->label, "QZ_PKCS11_2");
}

// The encryption certificate stands in when the signing certificate is
// missing or too long for the 4096 bytes of a container record.
struct FallbackCase {
    const char *name;
    size_t signingCommentBytes;  // 0: no signing certificate
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages. Without it the struct would be shown as raw bytes.
void PrintTo(const FallbackCase &c, std::ostream *os) {
    *os << c.name;
}

class EncryptionCertificateTest : public FreshStoreTest, public testing::WithParamInterface<FallbackCase> {};

TEST_P(EncryptionCertificateTest, StandsInForTheSigningCertificate) {
    Pkey key = GenerateRsaKey(1024);
    Bytes signing;
    // With 0 the signing certificate stays empty, which is how AddContainer is told that there is
    // none.
    if (GetParam().signingCommentBytes != 0) {
        signing = SelfSignedCertificate(key.get(), "Too long", GetParam().signingCommentBytes);
        // Checks the setup itself: the comment must really push the certificate past the record's
        // limit, or the case would not test the fallback.
        ASSERT_GT(signing.size(), 4096u);
    }
    // Both certificates are for the same key, so the identifier cannot tell which one was loaded.
    // The comparison of the whole value in ExpectContainerRows does.
    Bytes encryption = SelfSignedCertificate(key.get(), "Encryption");
    store_.InitToken(kDevice);
    store_.AddContainer(kDevice, "first", key.get(), signing, encryption);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    EXPECT_EQ(result.DeviceRefs(), kContainerOneRefs);
    ExpectContainerRows(result, 1, key.get(), encryption, 1024);
}

// The last argument turns the case name into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there, which limits what a name may hold.
INSTANTIATE_TEST_SUITE_P(Containers, EncryptionCertificateTest,
                         testing::Values(FallbackCase{"NoSigningCertificate", 0},
                                         FallbackCase{"SigningCertificateOver4096Bytes", 5000}),
                         [](const testing::TestParamInfo<FallbackCase> &info) { return info.param.name; });

// An RSA pair without a certificate, or with one too long for the record
// (the parameter: its length, 0 for none): the container shows the pair's
// keys, with its label and the key's own identifier, and container 2 keeps
// its number.
class UncertifiedPairTest : public FreshStoreTest, public testing::WithParamInterface<size_t> {};

TEST_P(UncertifiedPairTest, ShowsItsKeys) {
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "Second");
    store_.InitToken(kDevice);
    // No encryption certificate is passed, so there is nothing to fall back on and the container
    // is left with its key pair alone.
    store_.AddContainer(kDevice, "first", key.get(),
                        GetParam() == 0 ? Bytes{} : SelfSignedCertificate(key.get(), "Too long", GetParam()));
    store_.AddContainer(kDevice, "second", key.get(), certificate);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    // 0x401 is absent while 0x601 and 0x801 stay: a missing certificate does not take the keys
    // with it.
    std::vector<CK_ULONG> expected = {0x601, 0x801};
    expected.insert(expected.end(), kContainerTwoRefs.begin(), kContainerTwoRefs.end());
    EXPECT_EQ(result.DeviceRefs(), expected);
    // Container 2 holds the same key with a certificate, so its identifier serves as the expected
    // value. The match shows that an identifier made from the key pair equals one made from the
    // certificate.
    const Bytes id = result.Find(0x402)->id;
    for (CK_ULONG ref : {0x601UL, 0x801UL}) {
        EXPECT_EQ(result.Find(ref)->label, "QZ_PKCS11_1");
        EXPECT_EQ(result.Find(ref)->id, id) << "the same key as container 2's certificate's";
    }
    EXPECT_EQ(OpenHandles(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Certificates, UncertifiedPairTest, testing::Values(size_t(0), size_t(5000)),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return info.param == 0 ? std::string("None") : std::string("Over4096Bytes");
                         });

// Container 1 set up so that it gives no row; container 2 is a good one and
// keeps its own number.
struct SkippedContainerCase {
    const char *name;
    // A function and not ready data, because the container has to be written to the store of the
    // running test, after InitToken. The key passed in is the one container 2 uses.
    std::function<void(const TokenStore &, EVP_PKEY *rsaKey)> makeFirst;
};

void PrintTo(const SkippedContainerCase &c, std::ostream *os) {
    *os << c.name;
}

class SkippedContainerTest : public FreshStoreTest,
                             public testing::WithParamInterface<SkippedContainerCase> {};

TEST_P(SkippedContainerTest, GivesNoRowAndLeavesContainerTwoItsNumber) {
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "Second");
    store_.InitToken(kDevice);
    // Has to run before the second AddContainer, since the order of creation decides which
    // container gets number 1.
    GetParam().makeFirst(store_, key.get());
    store_.AddContainer(kDevice, "second", key.get(), certificate);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    // The refs stay 0x402, 0x602 and 0x802. If the loader counted the containers it loaded instead
    // of those listed, they would be 0x401, 0x601 and 0x801.
    EXPECT_EQ(result.DeviceRefs(), kContainerTwoRefs);
    ExpectContainerRows(result, 2, key.get(), certificate, 1024);
    EXPECT_EQ(OpenHandles(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SkippedContainerTest,
    testing::Values(SkippedContainerCase{"CertificateWithEllipticCurveKey",
                                         [](const TokenStore &store, EVP_PKEY *) {
                                             // The key is needed only to make the certificate. The
                                             // container itself gets no key pair, so the
                                             // certificate is all that the loader has to judge by.
                                             Pkey ec = GenerateEcKey();
                                             store.AddContainer(kDevice, "first", nullptr,
                                                                SelfSignedCertificate(ec.get(), "Elliptic"));
                                         }},
                    SkippedContainerCase{"EmptyContainer",
                                         [](const TokenStore &store, EVP_PKEY *) {
                                             // Neither key nor certificate: the container is still
                                             // listed and still uses up number 1.
                                             store.AddContainer(kDevice, "first", nullptr, {});
                                         }}),
    [](const testing::TestParamInfo<SkippedContainerCase> &info) { return info.param.name; });

TEST_F(TokenContentTest, ContainerWithoutKeyPairGivesItsCertificateOnly) {
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "Certificate only");
    store_.InitToken(kDevice);
    store_.AddContainer(kDevice, "first", nullptr, certificate);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    // Fatal, because rows[0] is read below and must exist.
    ASSERT_EQ(result.DeviceRefs(), std::vector<CK_ULONG>{0x401});
    EXPECT_EQ(result.rows[0].value, certificate);
    EXPECT_EQ(result.rows[0].label, "QZ_PKCS11_1");
    // With no key pair in the container, the identifier can come only from the public key inside
    // the certificate. For 1024 bits that is the SHA-1 of the bare modulus.
    EXPECT_EQ(result.rows[0].id, Sha1(RsaModulus(key.get())));
}

// An empty token is a successful load with no rows, not an error.
TEST_F(TokenContentTest, TokenWithoutContainersOrFilesGivesNoRows) {
    store_.InitToken(kDevice);
    Attach();
    LoadResult result = Load();
    EXPECT_CKR(CKR_OK, result.rv);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(OpenHandles(), 1u);
}

// ---------------------------------------------------------------- data files

TEST_F(TokenContentTest, OnlyDataFileNamesGiveDataObjects) {
    store_.InitToken(kDevice);
    // The first argument is the element count written to the file, given apart from the elements
    // so that other tests can make the two disagree. The value holds 0x00 and 0xFF, so treating it
    // as a C string would cut it short.
    const Bytes contents = DataFileOf(4, {{CKA_LABEL, BytesOf("label")},
                                          {CKA_APPLICATION, BytesOf("app")},
                                          {CKA_OBJECT_ID, {0x06, 0x01, 0x2A}},
                                          {CKA_VALUE, {0x00, 0xFF, 0x10}}});
    // The contents are the same for every name, so the name alone decides. Just qz_data_1 and
    // qz_data_12 count; the others have no number, a number outside 1 to 255, a leading zero, a
    // sign, a suffix, capitals or another stem.
    for (const char *name : {"qz_data_", "qz_data_0", "qz_data_1", "qz_data_x", "QZ_DATA_1", "qz_data_12",
                             "qz_data_256", "qz_data_01", "qz_data_-1", "qz_data_7.bak", "other"})
        store_.AddFile(kDevice, name, contents);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    std::vector<CK_ULONG> expected;
    for (const std::string &name : DeviceFileNames()) {
        // The ref is 0x200 plus the number, so file 12 gives 0x20C.
        if (name == "qz_data_1") expected.push_back(0x201);
        if (name == "qz_data_12") expected.push_back(0x20C);
    }
    // Makes sure that the listing held both names. Otherwise an empty expectation could match an
    // empty load.
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(result.DeviceRefs(), expected);
    for (const LoadedRow &row : result.rows) {
        EXPECT_EQ(row.objectClass, CKO_DATA);
        EXPECT_EQ(row.privateFlag, CK_FALSE);
        EXPECT_EQ(row.modifiable, CK_TRUE);
        EXPECT_EQ(row.label, "label");
        EXPECT_EQ(row.application, BytesOf("app"));
        EXPECT_EQ(row.objectId, (Bytes{0x06, 0x01, 0x2A}));
        EXPECT_EQ(row.value, (Bytes{0x00, 0xFF, 0x10}));
    }
}

TEST_F(TokenContentTest, DataFileContentsDecideTheObjectOrASkip) {
    store_.InitToken(kDevice);
    // Loaded: no element; an element of another tag stepped over; a tag
    // twice, the later one kept.
    store_.AddFile(kDevice, "qz_data_1", DataFileOf(0, {}));
    store_.AddFile(kDevice, "qz_data_2",
                   DataFileOf(2, {{5, BytesOf("skipped")}, {CKA_LABEL, BytesOf("kept")}}));
    store_.AddFile(kDevice, "qz_data_3",
                   DataFileOf(2, {{CKA_VALUE, BytesOf("first")}, {CKA_VALUE, BytesOf("second")}}));
    // Skipped: more elements counted than the file holds; an element whose
    // length runs past the end of the file.
    store_.AddFile(kDevice, "qz_data_4", DataFileOf(2, {{CKA_LABEL, BytesOf("lonely")}}));
    Bytes overlong = DataFileOf(1, {{CKA_LABEL, BytesOf("cut")}});
    // The element still states 3 bytes for "cut", but only 2 are left.
    overlong.pop_back();
    store_.AddFile(kDevice, "qz_data_5", overlong);
    // Two zero bytes are not taken for an element count of 0: this file gives no row, unlike
    // qz_data_1 above.
    store_.AddFile(kDevice, "qz_data_6", Bytes{0x00, 0x00});
    Attach();
    LoadResult result = Load();
    // Three of the six files are skipped, yet the load as a whole succeeds.
    ASSERT_CKR(CKR_OK, result.rv);
    std::vector<CK_ULONG> refs = result.DeviceRefs();
    // Sorted because this test is about which files load; the listing order is checked elsewhere.
    std::sort(refs.begin(), refs.end());
    ASSERT_EQ(refs, (std::vector<CK_ULONG>{0x201, 0x202, 0x203}));
    const LoadedRow *empty = result.Find(0x201);
    // A file without elements still makes an object, with its values left empty.
    EXPECT_TRUE(empty->label.empty() && empty->application.empty() && empty->objectId.empty() &&
                empty->value.empty());
    const LoadedRow *unknownTag = result.Find(0x202);
    EXPECT_EQ(unknownTag->label, "kept");
    EXPECT_TRUE(unknownTag->value.empty() && unknownTag->application.empty() && unknownTag->objectId.empty());
    EXPECT_EQ(result.Find(0x203)->value, BytesOf("second"));
    EXPECT_EQ(OpenHandles(), 1u);
}

// Everything a token can hold is loaded: both containers and a data file
// for every number from 1 to 255, in list order, each with its own values.
// Names outside that range are no data files and make no row.
TEST_F(TokenContentTest, EveryDataFileNumberAndBothContainersAreLoaded) {
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "Loader");
    store_.InitToken(kDevice);
    store_.AddContainer(kDevice, "first", key.get(), certificate);
    store_.AddContainer(kDevice, "second", key.get(), certificate);
    store_.AddFile(kDevice, "qz_data_0", DataFileOf(1, {{CKA_LABEL, BytesOf("zero")}}));
    // Written from 255 down to 1, so that the order of creation differs from the order of the
    // numbers. Each file's label is its own name, which shows up a row that got another file's
    // contents.
    for (int n = 255; n >= 1; n--) {
        std::string name = "qz_data_" + std::to_string(n);
        store_.AddFile(kDevice, name, DataFileOf(1, {{CKA_LABEL, BytesOf(name)}}));
    }
    store_.AddFile(kDevice, "qz_data_256", DataFileOf(1, {{CKA_LABEL, BytesOf("too high")}}));
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    std::vector<CK_ULONG> expected = kBothContainerRefs;
    for (const std::string &name : DeviceFileNames()) {
        // A result of 0 means that the name is not that of a data file, so qz_data_0 and
        // qz_data_256 add nothing to the expectation.
        CK_ULONG number = DataFileNumber(name.c_str());
        if (number != 0) expected.push_back(0x200 + number);
    }
    // 2 containers of 3 rows and 255 files make 261. This also checks DataFileNumber, which must
    // accept 255 of the 257 names.
    ASSERT_EQ(expected.size(), 6u + 255u);
    // A full token has to fit the loader's limit, or the comparison below could not hold.
    ASSERT_LE(expected.size(), CK_ULONG(MAX_LOADED_OBJECTS));
    EXPECT_EQ(result.DeviceRefs(), expected);
    for (const LoadedRow &row : result.rows) {
        if (row.objectClass != CKO_DATA) continue;
        // The file number is recovered from the ref: 0x2FF gives 255 and the label qz_data_255.
        EXPECT_EQ(row.label, "qz_data_" + std::to_string(row.deviceRef - 0x200));
    }
}

}  // namespace
}  // namespace loader_test

namespace loader_test {
namespace {

// The uncompressed point 04 || X || Y of an OpenSSL EC key.
Bytes PointOf(EVP_PKEY *key) {
    // One format byte and two coordinates of 32 bytes each make 65.
    Bytes point(65);
    size_t length = 0;
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &length) != 1)
        return {};
    // Cut to the length reported, so that a point in another form shows by its size. The caller
    // asserts 65, which also catches the empty result of a failure.
    point.resize(length);
    return point;
}

// An SM2 container beside an RSA one: its certificate, EC public key and EC
// private key with the point's SHA-1 as their one ID, the curve and the DER
// point on both keys; the signing key's export failing for a missing key
// leaves the certificate alone, failing otherwise fails the load.
TEST_F(TokenContentTest, Sm2ContainerGivesEcKeysBesideAnRsaContainer) {
    Pkey rsa = GenerateRsaKey(1024);
    Pkey sm2(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    // The generation yields null when it fails, for instance in an OpenSSL built without SM2.
    ASSERT_NE(sm2.get(), nullptr);
    Bytes rsaCertificate = SelfSignedCertificate(rsa.get(), "RSA"),
          sm2Certificate = SelfSignedCertificate(sm2.get(), "SM2");
    ASSERT_FALSE(sm2Certificate.empty());
    store_.InitToken(kDevice);
    store_.AddContainer(kDevice, "first", rsa.get(), rsaCertificate);
    store_.AddContainer(kDevice, "second", sm2.get(), sm2Certificate);
    Attach();
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    ASSERT_EQ(result.DeviceRefs(), (std::vector<CK_ULONG>{0x401, 0x601, 0x801, 0x402, 0x602, 0x802}));
    ExpectContainerRows(result, 1, rsa.get(), rsaCertificate, 1024);
    const Bytes point = PointOf(sm2.get());
    ASSERT_EQ(point.size(), 65u);
    // DER octet string: tag 0x04, then length 0x41, which is 65. The 0x04 that follows is the
    // point's own format byte, so the value has 67 bytes and starts 04 41 04.
    const Bytes ecPoint = Concat({0x04, 0x41}, point);
    const Bytes curve = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    // The identifier hashes the bare 65-byte point, without the two DER bytes that the rows'
    // ecPoint carries.
    EXPECT_EQ(result.Find(0x402)->id, Sha1(point));
    EXPECT_EQ(result.Find(0x402)->value, sm2Certificate);
    for (CK_ULONG ref : {0x602UL, 0x802UL}) {
        SCOPED_TRACE(ref);
        const LoadedRow *row = result.Find(ref);
        EXPECT_EQ(row->id, Sha1(point));
        EXPECT_EQ(row->label, "QZ_PKCS11_2");
        EXPECT_EQ(row->ecParams, curve);
        EXPECT_EQ(row->ecPoint, ecPoint);
        // The RSA field has to stay empty on an EC key row.
        EXPECT_TRUE(row->modulus.empty());
    }
    EXPECT_EQ(result.Find(0x602)->keyType, CKK_EC);

    // In the first case container 2 keeps its certificate, 0x402, and loses both keys. In the
    // second no rows are handed out at all, not even those of container 1, whose export succeeded.
    const struct {
        ULONG code;
        CK_RV expected;
        std::vector<CK_ULONG> rows;
    } faults[] = {{SAR_KEYNOTFOUNTERR, CKR_OK, {0x401, 0x601, 0x801, 0x402}},
                  {SAR_FAIL, CKR_GENERAL_ERROR, {}}};
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.code);
        // The second export of the load: container 2's signing key.
        controls_.failCall("SKF_ExportPublicKey", 2, fault.code);
        // Loads the same attached token again. The call count has to start afresh when the fault
        // is set, since the earlier loads have already made exports of their own.
        result = Load();
        EXPECT_CKR(fault.expected, result.rv);
        EXPECT_EQ(result.DeviceRefs(), fault.rows);
    }
}

}  // namespace
}  // namespace loader_test
