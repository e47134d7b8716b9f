#include "storage/certificate_attributes.h"

#include <limits.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>

namespace {

// Bytes of the DER RSAPublicKey left out in front of and behind the part that
// the key identifier hashes. Fixed for every key size.
constexpr size_t kKeyIdSkipFront = 7;
constexpr size_t kKeyIdSkipBack = 5;
constexpr CK_ULONG kKeyIdLength = 20;

// A DER encoding made by OpenSSL, released with the scope.
struct DerBlock {
    unsigned char *bytes = nullptr;
    int length = -1;
    DerBlock() = default;
    DerBlock(const DerBlock &) = delete;
    DerBlock &operator=(const DerBlock &) = delete;
    ~DerBlock() { OPENSSL_free(bytes); }
};

struct CertificateHolder {
    X509 *certificate = nullptr;
    CertificateHolder() = default;
    CertificateHolder(const CertificateHolder &) = delete;
    CertificateHolder &operator=(const CertificateHolder &) = delete;
    ~CertificateHolder() { X509_free(certificate); }
};

CK_RV CopyOut(const unsigned char *bytes, size_t length, CK_BYTE *buffer, CK_ULONG *bufferLen) {
    if (length > *bufferLen) return CKR_BUFFER_TOO_SMALL;
    if (length != 0) memcpy(buffer, bytes, length);
    *bufferLen = length;
    return CKR_OK;
}

CK_RV WriteLabel(int labelNumber, CK_BYTE *label, CK_ULONG *labelLen) {
    char text[32];
    int length = snprintf(text, sizeof(text), "QZ_PKCS11_%d", labelNumber);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) return CKR_GENERAL_ERROR;
    if (static_cast<CK_ULONG>(length) + 1 > *labelLen) return CKR_BUFFER_TOO_SMALL;
    memcpy(label, text, static_cast<size_t>(length) + 1);
    *labelLen = static_cast<CK_ULONG>(length);
    return CKR_OK;
}

// Length of the identifier and length octets in front of a DER content, or 0
// when the encoding is not one well-formed element filling `length` bytes.
size_t DerHeaderLength(const unsigned char *der, size_t length) {
    if (length < 2) return 0;
    size_t header = 2;
    size_t content = der[1];
    if (der[1] & 0x80) {
        size_t octets = der[1] & 0x7F;
        if (octets == 0 || octets > sizeof(size_t) || length < 2 + octets) return 0;
        content = 0;
        for (size_t i = 0; i < octets; i++) content = (content << 8) | der[2 + i];
        header += octets;
    }
    return header + content == length ? header : 0;
}

// The serialNumber INTEGER without its tag and length octets.
CK_RV WriteSerialNumber(const X509 *certificate, CK_BYTE *serialNumber, CK_ULONG *serialNumberLen) {
    DerBlock der;
    der.length = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &der.bytes);
    if (der.length <= 0) return CKR_HOST_MEMORY;
    size_t length = static_cast<size_t>(der.length);
    size_t header = DerHeaderLength(der.bytes, length);
    if (header == 0 || der.bytes[0] != V_ASN1_INTEGER) return CKR_GENERAL_ERROR;
    return CopyOut(der.bytes + header, length - header, serialNumber, serialNumberLen);
}

CK_RV WriteName(const X509_NAME *name, CK_BYTE *buffer, CK_ULONG *bufferLen) {
    if (name == nullptr) return CKR_GENERAL_ERROR;
    DerBlock der;
    der.length = i2d_X509_NAME(name, &der.bytes);
    if (der.length <= 0) return CKR_HOST_MEMORY;
    return CopyOut(der.bytes, static_cast<size_t>(der.length), buffer, bufferLen);
}

// SHA-1 over the DER RSAPublicKey of the certificate's key, without its
// first 7 and last 5 bytes.
CK_RV WriteKeyId(const X509 *certificate, CK_BYTE *id, CK_ULONG *idLen) {
    EVP_PKEY *key = X509_get0_pubkey(certificate);  // owned by the certificate
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        ERR_clear_error();
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    DerBlock der;
    der.length = i2d_PublicKey(key, &der.bytes);
    if (der.length <= 0) return CKR_HOST_MEMORY;
    size_t length = static_cast<size_t>(der.length);
    if (length < kKeyIdSkipFront + kKeyIdSkipBack) return CKR_KEY_TYPE_INCONSISTENT;
    if (*idLen < kKeyIdLength) return CKR_BUFFER_TOO_SMALL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(der.bytes + kKeyIdSkipFront, length - kKeyIdSkipFront - kKeyIdSkipBack, digest,
                   &digestLength, EVP_sha1(), nullptr) != 1 ||
        digestLength != kKeyIdLength) {
        return CKR_HOST_MEMORY;
    }
    return CopyOut(digest, digestLength, id, idLen);
}

}  // namespace

CK_RV ExtractCertificateAttributes(const CK_BYTE *certificate, CK_ULONG certificateLen, int labelNumber,
                                   CK_BYTE *label, CK_ULONG *labelLen, CK_BYTE *id, CK_ULONG *idLen,
                                   CK_BYTE *serialNumber, CK_ULONG *serialNumberLen, CK_BYTE *subject,
                                   CK_ULONG *subjectLen, CK_BYTE *issuer, CK_ULONG *issuerLen) {
    if ((certificate == nullptr && certificateLen != 0) || label == nullptr || labelLen == nullptr ||
        id == nullptr || idLen == nullptr || serialNumber == nullptr || serialNumberLen == nullptr ||
        subject == nullptr || subjectLen == nullptr || issuer == nullptr || issuerLen == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    CK_RV rv = WriteLabel(labelNumber, label, labelLen);
    if (rv != CKR_OK) return rv;

    if (certificateLen == 0 || certificateLen > static_cast<CK_ULONG>(LONG_MAX)) return CKR_DATA_INVALID;
    CertificateHolder holder;
    const unsigned char *cursor = certificate;
    holder.certificate = d2i_X509(nullptr, &cursor, static_cast<long>(certificateLen));
    if (holder.certificate == nullptr) {
        ERR_clear_error();
        return CKR_DATA_INVALID;
    }
    rv = WriteSerialNumber(holder.certificate, serialNumber, serialNumberLen);
    if (rv != CKR_OK) return rv;
    rv = WriteName(X509_get_subject_name(holder.certificate), subject, subjectLen);
    if (rv != CKR_OK) return rv;
    rv = WriteKeyId(holder.certificate, id, idLen);
    if (rv != CKR_OK) return rv;
    return WriteName(X509_get_issuer_name(holder.certificate), issuer, issuerLen);
}
