// Containers: listing, type, certificates and public keys, key generation,
// signatures checked with OpenSSL, and private keys encrypted at rest.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Checks what containers give out and accept, against a token that the `softskf` command has
// filled with four of them: one empty, two RSA and one SM2. SetUp creates them in other processes
// before this one connects, and the tests refer to them by name. Open gives a test its handle and
// Certificate the stored DER, whose public key lets OpenSSL judge the exported blobs and the
// device's signatures independently. Using or generating a private key needs Login first, while
// reading public data does not. The last tests run the command again to import keys and
// certificates.
char *Text(const char *text) {
    return const_cast<char *>(text);
}

// d2i_X509 moves the pointer it is given, so it gets a local copy. The result is null if the bytes
// do not parse, an empty vector included; otherwise the caller frees it.
X509 *ParseCertificate(const std::vector<BYTE> &der) {
    const unsigned char *in = der.data();
    return d2i_X509(nullptr, &in, static_cast<long>(der.size()));
}

// Fixture with a connected device and an open application on a token whose four containers are
// ready before the test body starts.
class ContainerTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        // One command per row, in this order, which is the creation order the listing test
        // expects. The first row has no options, so its container gets neither key nor
        // certificate.
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"empty"},
                 {"rsa1024", "--rsa", "1024", "--self-signed-cert", "/CN=One", "--user-pin", kUserPin},
                 {"rsa2048", "--rsa", "2048", "--self-signed-cert", "/CN=Two", "--user-pin", kUserPin},
                 {"sm2", "--sm2", "--self-signed-cert", "/CN=Sm2", "--user-pin", kUserPin}}) {
            // The row is appended to the common words, so the first command becomes container,
            // DEV1, empty.
            std::vector<std::string> command = {"container", "DEV1"};
            command.insert(command.end(), args.begin(), args.end());
            CommandResult result = Cli(command);
            ASSERT_EQ(result.status, 0) << result.err;
        }
        device_ = Connect("DEV1");
        app_ = OpenFirstApplication(device_);
    }
    void TearDown() override {
        // Some tests end with a container handle still open, as HandlesDieWithTheirParents does,
        // and disconnecting has to succeed then too. It comes before the base class takes the
        // store down.
        EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        StoreTest::TearDown();
    }
    // The caller closes the handle. On failure it gets null and the test goes on, with the name in
    // the message.
    HCONTAINER Open(const char *name) {
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_OpenContainer(app_, Text(name), &container), SAR_OK) << name;
        return container;
    }
    // An empty vector stands for no certificate, whatever the error was; tests that care about the
    // code call SKF_ExportCertificate themselves.
    std::vector<BYTE> Certificate(HCONTAINER container, BOOL sign) {
        ULONG length = 0;
        if (SKF_ExportCertificate(container, sign, nullptr, &length) != SAR_OK) return {};
        std::vector<BYTE> der(length);
        EXPECT_EQ(SKF_ExportCertificate(container, sign, der.data(), &length), SAR_OK);
        return der;
    }
    // Several tests call this only after checking for SAR_USER_NOT_LOGGED_IN, since that refusal
    // can no longer be seen once the PIN is verified.
    void Login() {
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    }
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

TEST_F(ContainerTest, ListInCreationOrderAndOpenByName) {
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
    std::vector<char> list(size);
    ASSERT_EQ(SKF_EnumContainer(app_, list.data(), &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list.data(), size),
              (std::vector<std::string>{"empty", "rsa1024", "rsa2048", "sm2"}));
    HCONTAINER container = nullptr;
    EXPECT_NE(SKF_OpenContainer(app_, Text("nosuch"), &container), SAR_OK);
    // The failed open must leave the caller's handle untouched.
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(SKF_OpenContainer(app_, nullptr, &container), SAR_INVALIDPARAMERR);
}

// The type tells RSA-1024 (1) from RSA-2048 (2), but 0 covers both the empty container and the SM2
// one.
TEST_F(ContainerTest, ContainerTypeIsWhatTheModuleReads) {
    struct Case {
        const char *name;
        ULONG type;
    } cases[] = {{"empty", 0}, {"rsa1024", 1}, {"rsa2048", 2}, {"sm2", 0}};
    for (const Case &c : cases) {
        HCONTAINER container = Open(c.name);
        // A start value outside the expected ones shows that the call wrote its result.
        ULONG type = 99;
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(SKF_GetContainerType(container, nullptr), SAR_INVALIDPARAMERR);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
}

TEST_F(ContainerTest, CertificatesBySignFlagWithLengthRules) {
    HCONTAINER container = Open("rsa2048");
    std::vector<BYTE> der = Certificate(container, TRUE);
    X509 *cert = ParseCertificate(der);
    ASSERT_NE(cert, nullptr);
    char subject[64];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    EXPECT_STREQ(subject, "/CN=Two");
    X509_free(cert);
    EXPECT_TRUE(Certificate(container, FALSE).empty()) << "no encryption certificate yet";
    ULONG length = 0;
    EXPECT_EQ(SKF_ExportCertificate(container, FALSE, nullptr, &length), SAR_CERTNOTFOUNTERR);
    // One byte short is the tightest buffer that must be refused, and length then reports the size
    // that is needed.
    std::vector<BYTE> small(der.size() - 1);
    length = static_cast<ULONG>(small.size());
    EXPECT_EQ(SKF_ExportCertificate(container, TRUE, small.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, der.size());
    // Imported bytes come back unchanged, for either use.
    std::vector<BYTE> blob = {1, 2, 3, 4, 5};
    // No PIN has been verified in this test, so importing a certificate must work without one.
    // Five arbitrary bytes are accepted, as the content is not parsed.
    ASSERT_EQ(SKF_ImportCertificate(container, FALSE, blob.data(), static_cast<ULONG>(blob.size())), SAR_OK);
    EXPECT_EQ(Certificate(container, FALSE), blob);
    // Storing an encryption certificate leaves the signing certificate as it was; the flag selects
    // separate places.
    EXPECT_EQ(Certificate(container, TRUE), der);
    // Null data with a length that is not zero is refused.
    EXPECT_EQ(SKF_ImportCertificate(container, TRUE, nullptr, 5), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
}

// The RSA blob: 268 bytes, modulus right-aligned, matching the certificate.
TEST_F(ContainerTest, RsaPublicKeyBlobMatchesTheCertificate) {
    for (const char *name : {"rsa1024", "rsa2048"}) {
        HCONTAINER container = Open(name);
        ULONG length = 0;
        ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, nullptr, &length), SAR_OK);
        // The size is the same for both key lengths: two 4-byte numbers, 256 bytes of modulus and
        // 4 of exponent make 268.
        ASSERT_EQ(length, 268u);
        RSAPUBLICKEYBLOB blob;
        // One byte too few must be refused, although a 1024-bit modulus would leave half of its
        // field unused.
        length = sizeof blob - 1;
        EXPECT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE *>(&blob), &length),
                  SAR_BUFFER_TOO_SMALL);
        length = sizeof blob;
        ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE *>(&blob), &length), SAR_OK);
        ULONG bits = blob.BitLen, algorithm = blob.AlgID;
        EXPECT_EQ(algorithm, static_cast<ULONG>(SGD_RSA));
        X509 *cert = ParseCertificate(Certificate(container, TRUE));
        ASSERT_NE(cert, nullptr);
        BIGNUM *n = nullptr;
        // With n null OpenSSL allocates the number, so it is freed below, while the key itself
        // belongs to the certificate.
        ASSERT_EQ(EVP_PKEY_get_bn_param(X509_get0_pubkey(cert), OSSL_PKEY_PARAM_RSA_N, &n), 1);
        EXPECT_EQ(bits, static_cast<ULONG>(BN_num_bits(n)));
        BYTE expected[256];
        // Pads on the left to 256 bytes, so for the 1024-bit key the expected value starts with
        // 128 zero bytes, just as the blob's field must.
        BN_bn2binpad(n, expected, sizeof expected);
        EXPECT_EQ(Hex(blob.Modulus, 256), Hex(expected, 256)) << name;
        // The usual exponent 65537 as four big-endian bytes.
        EXPECT_EQ(Hex(blob.PublicExponent, 4), "00010001");
        BN_free(n);
        X509_free(cert);
        // The command made a signing pair only, so the other flag finds no key.
        EXPECT_EQ(SKF_ExportPublicKey(container, FALSE, nullptr, &length), SAR_KEYNOTFOUNTERR);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
}

TEST_F(ContainerTest, RsaSignatureVerifiesAgainstTheCertificate) {
    HCONTAINER container = Open("rsa2048");
    // The device pads and signs the bytes as given, so the caller has to supply the DigestInfo: 19
    // bytes of prefix and 32 of digest make 51. EVP_DigestVerify builds the same structure from
    // the message, and a missing prefix would make it fail.
    BYTE data[51] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};  // DigestInfo of SHA-256 ...
    const char message[] = "message to sign";
    EVP_Digest(message, strlen(message), data + 19, nullptr, EVP_sha256(), nullptr);  // ... of the message
    BYTE signature[256];
    ULONG length = sizeof signature;
    EXPECT_EQ(SKF_RSASignData(container, data, sizeof data, signature, &length), SAR_USER_NOT_LOGGED_IN);
    Login();
    length = 0;
    // A null buffer asks for the length alone, which is the modulus size of 2048 / 8 = 256 bytes.
    ASSERT_EQ(SKF_RSASignData(container, data, sizeof data, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 256u);
    // One byte below the signature size, to test the boundary.
    length = 255;
    EXPECT_EQ(SKF_RSASignData(container, data, sizeof data, signature, &length), SAR_BUFFER_TOO_SMALL);
    length = sizeof signature;
    ASSERT_EQ(SKF_RSASignData(container, data, sizeof data, signature, &length), SAR_OK);
    ASSERT_EQ(length, 256u);
    X509 *cert = ParseCertificate(Certificate(container, TRUE));
    ASSERT_NE(cert, nullptr);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(
        EVP_DigestVerify(md, signature, length, reinterpret_cast<const BYTE *>(message), strlen(message)), 1);
    EVP_MD_CTX_free(md);
    X509_free(cert);
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245. 246
    // is the first length that must fail.
    BYTE tooLong[246] = {0};
    length = sizeof signature;
    EXPECT_EQ(SKF_RSASignData(container, tooLong, sizeof tooLong, signature, &length), SAR_INDATALENERR);
    EXPECT_EQ(SKF_RSASignData(container, tooLong, 245, signature, &length), SAR_OK) << "k - 11 bytes fit";
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    HCONTAINER sm2 = Open("sm2");
    // The user is logged in and the container has a key, so the refusal comes from the kind of
    // key.
    EXPECT_NE(SKF_RSASignData(sm2, data, sizeof data, signature, &length), SAR_OK) << "not an RSA key";
    EXPECT_EQ(SKF_CloseContainer(sm2), SAR_OK);
}

// An SM2 signature of the SKF SM3 digest (with the signer's Z value)
// verifies with OpenSSL's SM2 over the message with the same identifier.
TEST_F(ContainerTest, Sm2SignatureVerifiesWithOpenSsl) {
    HCONTAINER container = Open("sm2");
    ECCPUBLICKEYBLOB key;
    ULONG length = sizeof key;
    ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE *>(&key), &length), SAR_OK);
    EXPECT_EQ(length, 132u);
    const char message[] = "sign me with SM2";
    const char id[] = "1234567812345678";
    HANDLE hash = nullptr;
    // Given the public key and the identifier, the digest starts from the signer's Z value.
    // OpenSSL hashes the same value in front of the message, so a plain SM3 digest would not
    // verify below.
    ASSERT_EQ(SKF_DigestInit(device_, SGD_SM3, &key, reinterpret_cast<BYTE *>(Text(id)), 16, &hash), SAR_OK);
    BYTE digest[32];
    length = sizeof digest;
    ASSERT_EQ(SKF_Digest(hash, reinterpret_cast<BYTE *>(Text(message)), strlen(message), digest, &length),
              SAR_OK);
    ECCSIGNATUREBLOB signature;
    // Refused before the login even though the digest is already complete; hashing itself needed
    // no PIN.
    EXPECT_EQ(SKF_ECCSignData(container, digest, 32, &signature), SAR_USER_NOT_LOGGED_IN);
    Login();
    ASSERT_EQ(SKF_ECCSignData(container, digest, 32, &signature), SAR_OK);
    // SM2 signs a 32-byte digest, and a shorter input is refused instead of being padded.
    EXPECT_EQ(SKF_ECCSignData(container, digest, 20, &signature), SAR_INDATALENERR);

    ECDSA_SIG *sig = ECDSA_SIG_new();
    // The 64-byte fields are read as big-endian numbers, which drops their leading zeros, and sig
    // takes ownership of both.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.r, 64, nullptr), BN_bin2bn(signature.s, 64, nullptr));
    unsigned char *der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    X509 *cert = ParseCertificate(Certificate(container, TRUE));
    ASSERT_NE(cert, nullptr);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, X509_get0_pubkey(cert), nullptr);
    // The identifier must be set before EVP_DigestVerifyInit and be the one given to
    // SKF_DigestInit, as it goes into the Z value on both sides.
    ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, id, 16), 1);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // Attaching the context does not hand it over, so pctx is freed separately after md.
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(EVP_DigestVerify(md, der, derLength, reinterpret_cast<const BYTE *>(message), strlen(message)),
              1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    X509_free(cert);
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
}

TEST_F(ContainerTest, GeneratedKeyPairsReplaceTheSigningPair) {
    HCONTAINER container = Open("empty");
    RSAPUBLICKEYBLOB rsa;
    ECCPUBLICKEYBLOB ecc;
    EXPECT_EQ(SKF_GenRSAKeyPair(container, 2048, &rsa), SAR_USER_NOT_LOGGED_IN);
    Login();
    // Logged in by now, so the answer concerns the size alone.
    EXPECT_EQ(SKF_GenRSAKeyPair(container, 512, &rsa), SAR_MODULUSLENERR);
    EXPECT_EQ(SKF_GenRSAKeyPair(container, 2048, nullptr), SAR_INVALIDPARAMERR);
    // The second round generates over the pair of the first, and the SM2 pair further down
    // replaces that one, so the type goes from 1 to 2 and then to 0.
    for (ULONG bits : {1024u, 2048u}) {
        ASSERT_EQ(SKF_GenRSAKeyPair(container, bits, &rsa), SAR_OK);
        ULONG type = 0, length = sizeof(RSAPUBLICKEYBLOB), bitLen = rsa.BitLen;
        EXPECT_EQ(bitLen, bits);
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        EXPECT_EQ(type, bits == 1024 ? 1u : 2u);
        RSAPUBLICKEYBLOB exported;
        ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE *>(&exported), &length), SAR_OK);
        // What the generation returned and what a later export gives must be the same blob, byte
        // for byte.
        EXPECT_EQ(memcmp(&exported, &rsa, sizeof rsa), 0);
        if (bits == 1024) {
            // A 1024-bit modulus fills the last 128 bytes of the field; the first 128 are zero,
            // which is 256 hex digits.
            EXPECT_EQ(Hex(rsa.Modulus, 128), std::string(256, '0')) << "right-aligned";
        }
        BYTE data[32] = {1}, signature[256];
        length = sizeof signature;
        EXPECT_EQ(SKF_RSASignData(container, data, sizeof data, signature, &length), SAR_OK);
        // The signature length follows the new key, 128 bytes and then 256, so an old key still in
        // use would show here.
        EXPECT_EQ(length, bits / 8);
    }
    // Generating takes SGD_SM2_1; this other SM2 identifier is refused.
    EXPECT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_3, &ecc), SAR_NOTSUPPORTYETERR);
    ASSERT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_1, &ecc), SAR_OK);
    ULONG type = 9, eccBits = ecc.BitLen;
    EXPECT_EQ(eccBits, 256u);
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
    EXPECT_EQ(type, 0u) << "an SM2 pair is not RSA";
    EXPECT_NE(Cli({"list"}).out.find("SM2"), std::string::npos);
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
}

TEST_F(ContainerTest, HandlesDieWithTheirParents) {
    HCONTAINER container = Open("rsa2048");
    HAPPLICATION second = nullptr;
    // Opening the same application twice gives two separate parents, each with one container
    // handle below it.
    ASSERT_EQ(SKF_OpenApplication(device_, Text("softskf"), &second), SAR_OK);
    HCONTAINER underSecond = nullptr;
    ASSERT_EQ(SKF_OpenContainer(second, Text("sm2"), &underSecond), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 2u);
    EXPECT_EQ(SKF_CloseApplication(second), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 1u)
        << "closing an application closes its containers";
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(underSecond, &type), SAR_INVALIDHANDLEERR);
    // The container under the first application must be unaffected by the closing of the second.
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
    EXPECT_EQ(SKF_GetContainerType(app_, &type), SAR_INVALIDHANDLEERR);
}

// Returns the number as big-endian bytes without leading zeros, the form to search for in a file.
// BN_clear_free wipes the number, but wiping the returned string is up to the caller.
std::string BignumBytes(EVP_PKEY *key, const char *name) {
    BIGNUM *value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    std::string bytes(static_cast<size_t>(BN_num_bytes(value)), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_clear_free(value);
    return bytes;
}

// An imported key's DER and its primes appear nowhere in the store files.
TEST_F(ContainerTest, PrivateKeysAreEncryptedAtRest) {
    // The key is made here and imported, because its secret bytes have to be known before the
    // store can be searched for them.
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    ASSERT_NE(key, nullptr);
    std::string path = dir_ + "/key.pem";
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(file);
    CommandResult result = Cli({"container", "DEV1", "imported", "--key", path, "--self-signed-cert",
                                "/CN=Imp", "--user-pin", kUserPin});
    ASSERT_EQ(result.status, 0) << result.err;
    // The first call, with null, only measures. The second advances the pointer it gets, so out is
    // a separate variable and der keeps its start.
    int derLength = i2d_PrivateKey(key, nullptr);
    std::string der(static_cast<size_t>(derLength), '\0');
    unsigned char *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_PrivateKey(key, &out);
    // The numbers are searched for one by one as well as in the whole DER, so a key stored in
    // another layout would still be found.
    std::string secrets[] = {der, BignumBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
                             BignumBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR2),
                             BignumBytes(key, OSSL_PKEY_PARAM_RSA_D)};
    // The key works: a signature verifies with the imported key's public half.
    HCONTAINER container = Open("imported");
    Login();
    BYTE data[20] = {9}, signature[256];
    ULONG length = sizeof signature;
    ASSERT_EQ(SKF_RSASignData(container, data, sizeof data, signature, &length), SAR_OK);
    EVP_PKEY_CTX *verify = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_verify_init(verify);
    EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING);
    // Verified against the host's own copy of the key, which shows that the store holds this key
    // in a usable form and that the search is not for a key that never got there.
    EXPECT_EQ(EVP_PKEY_verify(verify, signature, length, data, sizeof data), 1);
    EVP_PKEY_CTX_free(verify);
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    // Recent commits can still be in the write-ahead log and not yet in the main file, so both are
    // searched.
    std::string stored = test_helpers::ReadFile(store_) + test_helpers::ReadFile(store_ + "-wal");
    // Guards the searches below: with empty or unread files they would find nothing and pass.
    ASSERT_GT(stored.size(), 4096u);
    EXPECT_NE(stored.find("imported"), std::string::npos) << "the search itself works";
    for (const std::string &secret : secrets)
        EXPECT_EQ(stored.find(secret), std::string::npos) << "key material in the store";
    // These are copies, the first one of der, so der has to be wiped on its own as well.
    for (std::string &secret : secrets) OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(der.data(), der.size());
    EVP_PKEY_free(key);
}

// Keys imported from PEM and DER files of both kinds sign as generated ones
// do: PKCS#8 PEM files and the key types' own DER forms (ECPrivateKey on
// the SM2 curve for SM2).
TEST_F(ContainerTest, CommandImportsPemAndDerKeys) {
    // A size of 0 marks the SM2 rows and selects the key generation, signing call and verification
    // further down.
    struct Case {
        const char *algorithm;
        size_t bits;
        bool pem;
        ULONG type;
    } cases[] = {{"RSA", 1024, false, 1}, {"RSA", 2048, true, 2}, {"SM2", 0, true, 0}, {"SM2", 0, false, 0}};
    Login();
    int index = 0;
    for (const Case &c : cases) {
        // The size is a variadic argument that OpenSSL reads as size_t, the type of the bits
        // field; SM2 takes no such argument.
        EVP_PKEY *key = c.bits != 0 ? EVP_PKEY_Q_keygen(nullptr, nullptr, c.algorithm, c.bits)
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, c.algorithm);
        ASSERT_NE(key, nullptr);
        // The running number gives imported0 to imported3, so every import makes a new container
        // instead of changing an earlier one.
        std::string name = "imported" + std::to_string(index++);
        std::string path = dir_ + "/" + name + (c.pem ? ".pem" : ".der");
        BIO *out = BIO_new_file(path.c_str(), "wb");
        ASSERT_EQ(c.pem ? PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr)
                        : i2d_PrivateKey_bio(out, key),
                  1);
        // Closing the file writes out what is buffered; the command, a separate process, reads it
        // next.
        BIO_free(out);
        CommandResult result = Cli({"container", "DEV1", name, "--key", path, "--user-pin", kUserPin});
        ASSERT_EQ(result.status, 0) << result.err;
        HCONTAINER container = Open(name.c_str());
        ULONG type = 9;
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        EXPECT_EQ(type, c.type) << name;
        BYTE digest[32] = {5}, signature[256];
        ECCSIGNATUREBLOB sm2;
        ULONG length = sizeof signature;
        // The key kind decides which signing call runs, and the container type checked above does
        // not tell SM2 from a container without a key, so this call shows that the import took
        // effect.
        ULONG rv = c.bits != 0 ? SKF_RSASignData(container, digest, sizeof digest, signature, &length)
                               : SKF_ECCSignData(container, digest, sizeof digest, &sm2);
        EXPECT_EQ(rv, SAR_OK) << name;
        // An imported SM2 key makes SM2 signatures of the digest as given,
        // which OpenSSL's SM2 verifies with the key.
        if (c.bits == 0 && rv == SAR_OK) {
            ECDSA_SIG *sig = ECDSA_SIG_new();
            ECDSA_SIG_set0(sig, BN_bin2bn(sm2.r, 64, nullptr), BN_bin2bn(sm2.s, 64, nullptr));
            unsigned char *der = nullptr;
            int derLength = i2d_ECDSA_SIG(sig, &der);
            EVP_PKEY_CTX *verifier = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
            // Without a digest set, the verification takes the 32 bytes as they are, with no Z
            // value and no hashing, just as the device signed them.
            ASSERT_EQ(EVP_PKEY_verify_init(verifier), 1);
            EXPECT_EQ(EVP_PKEY_verify(verifier, der, size_t(derLength), digest, sizeof digest), 1) << name;
            // Changing one bit of the digest must break the same signature, which shows that the
            // verification depends on the digest.
            digest[1] ^= 1;
            EXPECT_NE(EVP_PKEY_verify(verifier, der, size_t(derLength), digest, sizeof digest), 1) << name;
            EVP_PKEY_CTX_free(verifier);
            OPENSSL_free(der);
            ECDSA_SIG_free(sig);
        }
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
        EVP_PKEY_free(key);
    }
}

TEST_F(ContainerTest, CommandRefusesACertificateOfAnotherKey) {
    HCONTAINER container = Open("rsa1024");
    // A real certificate that parses, but for the key of a different container.
    std::vector<BYTE> other = Certificate(Open("rsa2048"), TRUE);
    std::string path = dir_ + "/other.der";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(other.data()), other.size());
    CommandResult result = Cli({"container", "DEV1", "rsa1024", "--cert", path});
    // The command compares the certificate with the container's signing key and stops with status
    // 1 and a message, leaving the stored one in place.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("does not match"), std::string::npos) << result.err;
    EXPECT_NE(Certificate(container, TRUE), other);
    // The same file is accepted for encryption, where no comparison with a key takes place.
    ASSERT_EQ(Cli({"container", "DEV1", "rsa1024", "--enc-cert", path}).status, 0)
        << "an encryption cert is stored as given";
    // The handle was opened before the command ran, and it still sees the certificate the other
    // process stored.
    EXPECT_EQ(Certificate(container, FALSE), other);
}

}  // namespace
}  // namespace softskf_test
