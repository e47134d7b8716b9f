// The key and object steps of the session: an SM1 key used in both modes,
// an RSA pair generated on the token and used to sign, the private keys
// read through the device's test control, a data object and a certificate
// stored on the token.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/cryptoki.h"
#include "interface/skf_api.h"
#include "tests/secrets/run_pins.h"
#include "tests/secrets/session_driver.h"

namespace secrets_check {
namespace {

using PrivateKeyControl = ULONG (*)(const char *, const char *, BOOL, BYTE *, ULONG *);

// write may take fewer bytes than it was given, so the loop moves the pointer on and shrinks the
// count until nothing is left: with 1200 bytes and a first write of 1000, the second call gets the
// last 200. A zero or negative return ends it as a failure, and part of the data may already be in
// the pipe by then. A length of zero returns true without a write.
bool WriteAll(int fd, const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Frames one key as name length, name, DER length, DER. Both lengths are 4-byte integers in the
// machine's own byte order, and a reader has to take the fields in this same order. For "generated
// private key", 21 characters, the record is 4 + 21 + 4 bytes plus the DER. The chain stops at the
// first failed write.
bool SendRecord(int fd, const std::string &name, const std::vector<uint8_t> &der) {
    uint32_t nameLength = static_cast<uint32_t>(name.size()), derLength = static_cast<uint32_t>(der.size());
    return WriteAll(fd, &nameLength, sizeof nameLength) && WriteAll(fd, name.data(), name.size()) &&
           WriteAll(fd, &derLength, sizeof derLength) && WriteAll(fd, der.data(), der.size());
}

// A self-signed certificate of the key: the token stores a certificate only
// in the container of its key.
std::string SelfSignedCertificate(const std::vector<uint8_t> &keyDer) {
    // d2i moves the pointer it is given past the parsed bytes, so it gets a copy and not the
    // vector's own pointer.
    const unsigned char *in = keyDer.data();
    EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(keyDer.size()));
    X509 *certificate = X509_new();
    std::string der;
    if (key != nullptr && certificate != nullptr) {
        // X.509 counts versions from zero, so 2 means a version 3 certificate.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 365);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("qz secrets"), -1, -1, 0);
        // The issuer is the subject's own name, as a self-signed certificate needs.
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        // Signing comes after the other fields are set, because the signature covers their
        // encoding; a field changed later would make it invalid.
        if (X509_sign(certificate, key, EVP_sha256()) > 0) {
            // The first i2d call, with null, only returns the length. The second writes through
            // out and moves it past the end, hence the separate pointer.
            int length = i2d_X509(certificate, nullptr);
            if (length > 0) {
                der.resize(static_cast<size_t>(length));
                auto *out = reinterpret_cast<unsigned char *>(der.data());
                i2d_X509(certificate, &out);
            }
        }
    }
    // Both free functions accept null, so a failed parse or allocation leaves by the same path.
    // The returned string is then empty, which StoreObjects takes as failure.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return der;
}

}  // namespace

// Makes a round trip: it encrypts a fixed text, decrypts the result under the same mechanism and
// key, and compares. Sm1Steps runs it once for each mode on one key object.
bool SessionDriver::Crypt(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
    std::string iv = "qz-secrets-iv-16", plain = "Thirty-two bytes of SM1 input..";
    // The literal has 31 characters, so this one brings it to 32, two whole 16-byte blocks. ECB
    // and CBC without padding take whole blocks only.
    plain.push_back('.');
    // CBC gets the 16-byte IV and ECB gets no parameter. The mechanism points into iv, which
    // therefore has to live until C_DecryptInit has used it again.
    CK_MECHANISM mechanism = {type, type == CKM_SM1_CBC ? iv.data() : nullptr,
                              type == CKM_SM1_CBC ? iv.size() : 0};
    auto *data = reinterpret_cast<CK_BYTE_PTR>(plain.data());
    CK_BYTE cipher[64], back[64];
    // The C_Encrypt call with a null buffer fills cipherLength and, by the PKCS #11 rules, leaves
    // the operation active for the real call. The length is checked against the 64-byte buffer in
    // between, because the real call passes it on as the room available.
    CK_ULONG cipherLength = 0, backLength = sizeof back;
    if (!Expect(CKR_OK, p11_->C_EncryptInit(session_, &mechanism, key), "C_EncryptInit") ||
        !Expect(CKR_OK, p11_->C_Encrypt(session_, data, plain.size(), nullptr, &cipherLength),
                "C_Encrypt length") ||
        cipherLength > sizeof cipher ||
        !Expect(CKR_OK, p11_->C_Encrypt(session_, data, plain.size(), cipher, &cipherLength), "C_Encrypt") ||
        !Expect(CKR_OK, p11_->C_DecryptInit(session_, &mechanism, key), "C_DecryptInit") ||
        !Expect(CKR_OK, p11_->C_Decrypt(session_, cipher, cipherLength, back, &backLength), "C_Decrypt"))
        return false;
    if (backLength != plain.size() || memcmp(back, plain.data(), plain.size()) != 0) {
        fprintf(stderr, "secrets: SM1 decryption did not give the plain text back\n");
        return false;
    }
    return true;
}

bool SessionDriver::Sm1Steps() {
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE sm1 = CKK_SM1;
    CK_BBOOL yes = CK_TRUE;
    std::string label = "qz secrets SM1 key";
    // There is no CKA_TOKEN here, so by the PKCS #11 default this is a session object and is not
    // stored on the token. The count 6 passed to C_CreateObject has to follow the number of
    // entries.
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                          {CKA_KEY_TYPE, &sm1, sizeof sm1},
                          {CKA_LABEL, label.data(), label.size()},
                          {CKA_ENCRYPT, &yes, 1},
                          {CKA_DECRYPT, &yes, 1},
                          {CKA_VALUE, const_cast<uint8_t *>(setup_.sm1Key.data()), setup_.sm1Key.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    if (!Expect(CKR_OK, p11_->C_CreateObject(session_, key, 6, &object), "C_CreateObject of the SM1 key"))
        return false;
    // Its value is never read back: the read must be refused.
    CK_BYTE value[16];
    CK_ATTRIBUTE read = {CKA_VALUE, value, sizeof value};
    CK_RV rv = p11_->C_GetAttributeValue(session_, object, &read, 1);
    // The exact error code does not matter: a result other than CKR_OK counts as a refusal. If the
    // value did come out, it is wiped before the failure is reported.
    if (rv == CKR_OK) {
        OPENSSL_cleanse(value, sizeof value);
        fprintf(stderr, "secrets: C_GetAttributeValue gave the SM1 key's value\n");
        return false;
    }
    return Crypt(CKM_SM1_ECB, object) && Crypt(CKM_SM1_CBC, object) &&
           Expect(CKR_OK, p11_->C_DestroyObject(session_, object), "C_DestroyObject of the SM1 key");
}

// Signs with privateKey_ and checks the result with publicKey_, so both handles must have been
// set, as GenerateAndSign does. The step text names the C_Sign call in a failure report, which
// lets callers tell their signatures apart.
bool SessionDriver::Sign(const char *step) {
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    std::string data = "data the secrets check signs";
    auto *bytes = reinterpret_cast<CK_BYTE_PTR>(data.data());
    CK_BYTE signature[256];
    // Goes in as the buffer's size, 256 bytes for a 2048-bit key, and comes back as the
    // signature's length, which C_Verify then uses.
    CK_ULONG length = sizeof signature;
    return Expect(CKR_OK, p11_->C_SignInit(session_, &mechanism, privateKey_), "C_SignInit") &&
           Expect(CKR_OK, p11_->C_Sign(session_, bytes, data.size(), signature, &length), step) &&
           Expect(CKR_OK, p11_->C_VerifyInit(session_, &mechanism, publicKey_), "C_VerifyInit") &&
           Expect(CKR_OK, p11_->C_Verify(session_, bytes, data.size(), signature, length), "C_Verify");
}

bool SessionDriver::GenerateAndSign() {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 2048;
    CK_BBOOL yes = CK_TRUE;
    std::string label = kKeyLabel;
    // CKA_TOKEN in both templates makes the pair token objects, which outlast the session. The two
    // halves share one label, and StoreObjects gives the certificate that label too.
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_TOKEN, &yes, 1},
                                     {CKA_LABEL, label.data(), label.size()}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1},
                                      {CKA_PRIVATE, &yes, 1},
                                      {CKA_SENSITIVE, &yes, 1},
                                      {CKA_SIGN, &yes, 1},
                                      {CKA_LABEL, label.data(), label.size()}};
    return Expect(CKR_OK,
                  p11_->C_GenerateKeyPair(session_, &mechanism, publicTemplate, 3, privateTemplate, 5,
                                          &publicKey_, &privateKey_),
                  "C_GenerateKeyPair") &&
           Sign("C_Sign");
}

// The generated key and the command's, read while the user is logged in.
bool SessionDriver::SendPrivateKeys() {
    // The control is looked up by name at run time, so a device library without it gives a clear
    // message here and not a link error.
    auto control = reinterpret_cast<PrivateKeyControl>(dlsym(device_, "softskf_test_private_key"));
    if (control == nullptr) {
        fprintf(stderr, "secrets: the device library has no softskf_test_private_key\n");
        return false;
    }
    const struct {
        const char *name;
        const char *container;
    } keys[] = {{"generated private key", kGenerationContainer},
                {"softskf command's private key", kCommandContainer}};
    for (const auto &key : keys) {
        ULONG length = 0;
        // The first call, with a null buffer, asks for the length; a length of zero is treated as
        // a failure as well.
        if (control(kTokenName, key.container, TRUE, nullptr, &length) != SAR_OK || length == 0) {
            fprintf(stderr, "secrets: the test control gives no %s\n", key.name);
            return false;
        }
        std::vector<uint8_t> der(length);
        bool read = control(kTokenName, key.container, TRUE, der.data(), &length) == SAR_OK;
        // The second call may report a shorter length, and only that many bytes should be sent.
        der.resize(length);
        bool sent = read && SendRecord(setup_.keyPipe, key.name, der);
        // StoreObjects later builds the certificate from this copy, so this method has to run
        // before it. The local buffer is wiped on the next line whether or not the record was
        // sent.
        if (strcmp(key.container, kGenerationContainer) == 0) generatedKeyDer_ = der;
        OPENSSL_cleanse(der.data(), der.size());
        if (!sent) {
            fprintf(stderr, "secrets: the %s did not reach the check\n", key.name);
            return false;
        }
    }
    return true;
}

bool SessionDriver::StoreObjects() {
    CK_OBJECT_CLASS dataClass = CKO_DATA, certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::string label = "qz secrets data", value = "a data object of the secrets check";
    // The entries point into the local strings and variables, which must stay alive and unmoved
    // until C_CreateObject returns.
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_LABEL, label.data(), label.size()},
                           {CKA_VALUE, value.data(), value.size()}};
    std::string der = SelfSignedCertificate(generatedKeyDer_);
    std::string certificateLabel = kKeyLabel;
    CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                  {CKA_TOKEN, &yes, 1},
                                  {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                  {CKA_LABEL, certificateLabel.data(), certificateLabel.size()},
                                  {CKA_VALUE, der.data(), der.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // An empty string means the certificate could not be built. The check comes before both
    // C_CreateObject calls, so in that case neither object is created.
    if (der.empty()) {
        fprintf(stderr, "secrets: cannot make the certificate\n");
        return false;
    }
    return Expect(CKR_OK, p11_->C_CreateObject(session_, data, 4, &object),
                  "C_CreateObject of the data object") &&
           Expect(CKR_OK, p11_->C_CreateObject(session_, certificate, 5, &object),
                  "C_CreateObject of the certificate");
}

}  // namespace secrets_check
