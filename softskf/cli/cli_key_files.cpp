#include "softskf/cli/cli_key_files.h"

#include <errno.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>

namespace softskf::cli {
namespace {

constexpr size_t kMaxInputFile = size_t{1024} * 1024;

// Input files are opened close-on-exec ("e"); Windows' C library has no
// such mode (its handles are not inherited unless asked for).
#ifdef _WIN32
constexpr const char *kReadBinary = "rb";
#else
constexpr const char *kReadBinary = "rbe";
#endif

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509 *cert) const { X509_free(cert); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// The BIO reads data in place without copying it, so data must outlive the BIO.
BioPtr MemoryBio(const std::vector<uint8_t> &data) {
    return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// The key in a PEM file, or else in a DER file (PKCS#8 or the key type's own form).
PkeyPtr ParsePrivateKey(const SecureBytes &data) {
    BIO *bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (key) return key;
    // d2i functions move the pointer they are given past the parsed bytes, so a local copy is
    // passed and data keeps its own start.
    const uint8_t *in = data.data();
    return PkeyPtr(d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(data.size())));
}

}  // namespace

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *data, std::string *error) {
    FILE *file = fopen(path.c_str(), kReadBinary);
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    data->clear();
    uint8_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && data->size() <= kMaxInputFile)
        data->insert(data->end(), chunk, chunk + got);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed || data->size() > kMaxInputFile) {
        *error = "cannot read " + path + (failed ? ": read error" : ": file larger than 1 MiB");
        return false;
    }
    return true;
}

PkeyPtr ReadPrivateKeyFile(const std::string &path, std::string *error) {
    std::vector<uint8_t> raw;
    if (!ReadWholeFile(path, &raw, error)) return nullptr;
    SecureBytes data(raw);
    // The parser works from data, so the plain vector is overwritten here. OPENSSL_cleanse is used
    // because a memset just before destruction could be optimised away.
    OPENSSL_cleanse(raw.data(), raw.size());
    PkeyPtr key = ParsePrivateKey(data);
    ULONG algorithm = 0, bits = 0;
    if (!key) {
        *error = path + " holds no readable private key (PEM or DER, unencrypted)";
    } else if (!DescribeKey(key.get(), &algorithm, &bits)) {
        *error = path + ": only RSA 1024/2048 and SM2 keys are supported";
        // Dropping the key makes null the sign of failure here too, in step with the message.
        key.reset();
    }
    return key;
}

// The result is encoded again from the parsed certificate, so text around a PEM block is dropped,
// and of several PEM certificates the first is taken. der is left untouched on failure.
bool ReadCertificateFile(const std::string &path, std::vector<uint8_t> *der, std::string *error) {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, &data, error)) return false;
    BioPtr bio = MemoryBio(data);
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        const uint8_t *in = data.data();
        cert.reset(d2i_X509(nullptr, &in, static_cast<long>(data.size())));
    }
    // With a null output i2d_X509 just returns the length. The -1 for a failed parse lets one test
    // cover both failures.
    int length = cert ? i2d_X509(cert.get(), nullptr) : -1;
    if (length <= 0) {
        *error = path + " holds no readable X.509 certificate (PEM or DER)";
        return false;
    }
    der->assign(static_cast<size_t>(length), 0);
    uint8_t *out = der->data();
    i2d_X509(cert.get(), &out);
    return true;
}

bool CertificateMatchesKey(const std::vector<uint8_t> &der, EVP_PKEY *key) {
    const uint8_t *in = der.data();
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (!cert) return false;
    // This pointer belongs to cert and must not be freed.
    EVP_PKEY *certKey = X509_get0_pubkey(cert.get());
    // EVP_PKEY_eq returns 0 for different keys and negative values for keys it cannot compare, so
    // the test is for exactly 1.
    return certKey != nullptr && EVP_PKEY_eq(certKey, key) == 1;
}

bool MakeSelfSignedCertificate(EVP_PKEY *key, const std::string &subject, std::vector<uint8_t> *der,
                               std::string *error) {
    X509Ptr cert(X509_new());
    X509_NAME *name = X509_NAME_new();
    bool ok = cert && name != nullptr;
    // "/CN=Test/O=Org": split at slashes into name=value pairs.
    size_t start = subject.empty() || subject[0] != '/' ? 0 : 1;
    // For "/CN=Test/O=Org", start is 1 and end 8, giving "CN=Test"; then start is 9 and no slash
    // follows, giving "O=Org" and ending the loop. An empty part, as in "//", has no equals sign
    // and is refused, while one trailing slash is harmless.
    while (ok && start < subject.size()) {
        size_t end = subject.find('/', start);
        std::string part = subject.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = part.find('=');
        ok = equals != std::string::npos && equals > 0 &&
             X509_NAME_add_entry_by_txt(name, part.substr(0, equals).c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char *>(part.c_str() + equals + 1),
                                        -1, -1, 0) == 1;
        start = end == std::string::npos ? subject.size() : end + 1;
    }
    // The count catches "" and "/", which pass through the loop without adding a pair.
    if (!ok || X509_NAME_entry_count(name) == 0) {
        X509_NAME_free(name);
        *error = "--self-signed-cert needs a subject like /CN=Name/O=Organisation";
        return false;
    }
    uint8_t serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial stays positive and its DER form needs no ninth byte.
    serial[0] &= 0x7f;
    BIGNUM *serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    // Version 2 means X.509 v3, as the field counts from zero. Subject and issuer get the same
    // name, and the validity is 3,650 days from now.
    ok = serialNumber != nullptr &&
         BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert.get())) != nullptr &&
         X509_set_version(cert.get(), 2) == 1 && X509_set_subject_name(cert.get(), name) == 1 &&
         X509_set_issuer_name(cert.get(), name) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
         X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) &&
         X509_set_pubkey(cert.get(), key) == 1;
    BN_free(serialNumber);
    X509_NAME_free(name);
    const EVP_MD *md = EVP_PKEY_is_a(key, "RSA") ? EVP_sha256() : EVP_sm3();
    // Signing comes last because the signature covers all the fields set above.
    ok = ok && X509_sign(cert.get(), key, md) > 0;
    int length = ok ? i2d_X509(cert.get(), nullptr) : -1;
    if (length <= 0) {
        *error = "cannot make the self-signed certificate";
        return false;
    }
    der->assign(static_cast<size_t>(length), 0);
    uint8_t *out = der->data();
    i2d_X509(cert.get(), &out);
    return true;
}

}  // namespace softskf::cli
