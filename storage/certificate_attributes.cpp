#include "storage/certificate_attributes.h"

#include <limits.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>

#include "storage/sm2_public_key.h"

namespace {

// Bytes of the DER RSAPublicKey left out in front of and behind the part that
// the key identifier hashes. Fixed for every key size.
constexpr size_t kKeyIdSkipFront = 7;
constexpr size_t kKeyIdSkipBack = 5;
constexpr CK_ULONG kKeyIdLength = KEY_ID_LENGTH;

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

}  // namespace

CK_RV ContainerLabel(int labelNumber, CK_BYTE *label, CK_ULONG *labelLen) {
    char text[32];
    int length = snprintf(text, sizeof(text), "QZ_PKCS11_%d", labelNumber);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) return CKR_GENERAL_ERROR;
    if (static_cast<CK_ULONG>(length) + 1 > *labelLen) return CKR_BUFFER_TOO_SMALL;
    memcpy(label, text, static_cast<size_t>(length) + 1);
    *labelLen = static_cast<CK_ULONG>(length);
    return CKR_OK;
}

namespace {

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

// The certificate's key as a DER RSAPublicKey (OpenSSL's encoding, as
// stored in the certificate).
CK_RV EncodeCertificateKey(const X509 *certificate, DerBlock *der) {
    EVP_PKEY *key = X509_get0_pubkey(certificate);  // owned by the certificate
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        ERR_clear_error();
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    der->length = i2d_PublicKey(key, &der->bytes);
    return der->length > 0 ? CKR_OK : CKR_HOST_MEMORY;
}

CK_RV DigestRsaPublicKey(const CK_BYTE *der, size_t length, CK_BYTE *id, CK_ULONG *idLen);

// Whether the key is an EC key on the SM2 curve (OpenSSL names the keys of
// SM2 certificates SM2, or EC with the group SM2).
bool IsSm2Key(const EVP_PKEY *key) {
    if (EVP_PKEY_is_a(key, "SM2")) return true;
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[16] = {0};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
        ERR_clear_error();
        return false;
    }
    return strcmp(group, "SM2") == 0;
}

bool CoordinateOf(const EVP_PKEY *key, const char *name, CK_BYTE *out) {
    BIGNUM *value = nullptr;
    bool ok = EVP_PKEY_get_bn_param(key, name, &value) == 1 &&
              BN_bn2binpad(value, out, int(SM2_COORDINATE_LEN)) == int(SM2_COORDINATE_LEN);
    BN_free(value);
    return ok;
}

// The uncompressed point 04 || X || Y of an SM2 key, whatever form the
// certificate stores it in.
bool Sm2PointOfKey(const EVP_PKEY *key, CK_BYTE point[SM2_POINT_LEN]) {
    point[0] = 0x04;
    bool ok = CoordinateOf(key, OSSL_PKEY_PARAM_EC_PUB_X, point + 1) &&
              CoordinateOf(key, OSSL_PKEY_PARAM_EC_PUB_Y, point + 1 + SM2_COORDINATE_LEN);
    if (!ok) ERR_clear_error();
    return ok;
}

// The identifier of the certificate's key: for an RSA key from its DER
// RSAPublicKey, for an SM2 key from its uncompressed point (EcPublicKeyId),
// as a container's keys get theirs.
CK_RV WriteKeyId(const X509 *certificate, CK_BYTE *id, CK_ULONG *idLen) {
    const EVP_PKEY *key = X509_get0_pubkey(certificate);  // owned by the certificate
    if (key != nullptr && IsSm2Key(key)) {
        CK_BYTE point[SM2_POINT_LEN];
        if (!Sm2PointOfKey(key, point)) return CKR_KEY_TYPE_INCONSISTENT;
        return EcPublicKeyId(point, sizeof point, id, idLen);
    }
    ERR_clear_error();
    DerBlock der;
    CK_RV rv = EncodeCertificateKey(certificate, &der);
    if (rv != CKR_OK) return rv;
    return DigestRsaPublicKey(der.bytes, static_cast<size_t>(der.length), id, idLen);
}

CK_RV DecodeCertificate(const CK_BYTE *certificate, CK_ULONG certificateLen, CertificateHolder *holder) {
    if (certificateLen == 0 || certificateLen > static_cast<CK_ULONG>(LONG_MAX)) return CKR_DATA_INVALID;
    const unsigned char *cursor = certificate;
    holder->certificate = d2i_X509(nullptr, &cursor, static_cast<long>(certificateLen));
    if (holder->certificate == nullptr) {
        ERR_clear_error();
        return CKR_DATA_INVALID;
    }
    return CKR_OK;
}

// The RSAPublicKey DER encoding SEQUENCE { INTEGER modulus, INTEGER
// exponent } is made and read here rather than through an OpenSSL key: the
// module also runs inside applications whose OpenSSL has an engine (this
// module's own, say) set for RSA keys, and the identifier must not depend on
// what such an engine makes of a key.
constexpr size_t kLongestRsaPublicKey = size_t{2} * (4 + 1 + 512);

// Appends the identifier and length octets of an element.
void AppendHeader(CK_BYTE tag, size_t length, CK_BYTE *out, size_t *at) {
    out[(*at)++] = tag;
    if (length < 0x80) {
        out[(*at)++] = static_cast<CK_BYTE>(length);
    } else if (length <= 0xFF) {
        out[(*at)++] = 0x81;
        out[(*at)++] = static_cast<CK_BYTE>(length);
    } else {
        out[(*at)++] = 0x82;
        out[(*at)++] = static_cast<CK_BYTE>(length >> 8);
        out[(*at)++] = static_cast<CK_BYTE>(length);
    }
}

size_t HeaderLength(size_t length) {
    return length < 0x80 ? 2 : length <= 0xFF ? 3 : 4;
}

// A positive INTEGER's content: the bytes without leading zeros, behind a
// zero byte when the first has its high bit set.
struct UNSIGNED_INTEGER {
    const CK_BYTE *bytes;
    size_t length;
    bool padded;
    size_t ContentLength() const { return length + (padded ? 1 : 0); }
};

UNSIGNED_INTEGER Unsigned(const CK_BYTE *bytes, size_t length) {
    while (length != 0 && *bytes == 0) {
        bytes++;
        length--;
    }
    return {bytes, length, length != 0 && (bytes[0] & 0x80) != 0};
}

void AppendInteger(const UNSIGNED_INTEGER &value, CK_BYTE *out, size_t *at) {
    AppendHeader(V_ASN1_INTEGER, value.ContentLength(), out, at);
    if (value.padded) out[(*at)++] = 0;
    memcpy(out + *at, value.bytes, value.length);
    *at += value.length;
}

// The DER RSAPublicKey of a modulus and exponent; 0 when either is zero or
// too long for the buffer of kLongestRsaPublicKey bytes.
size_t EncodeRsaPublicKey(const CK_BYTE *modulus, CK_ULONG modulusLen, const CK_BYTE *exponent,
                          CK_ULONG exponentLen, CK_BYTE *out) {
    UNSIGNED_INTEGER n = Unsigned(modulus, modulusLen), e = Unsigned(exponent, exponentLen);
    if (n.length == 0 || e.length == 0 || n.length > 512 || e.length > 4) return 0;
    size_t content = HeaderLength(n.ContentLength()) + n.ContentLength() + HeaderLength(e.ContentLength()) +
                     e.ContentLength();
    size_t at = 0;
    AppendHeader(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, content, out, &at);
    AppendInteger(n, out, &at);
    AppendInteger(e, out, &at);
    return at;
}

// SHA-1 over a DER RSAPublicKey without its first 7 and last 5 bytes.
CK_RV DigestRsaPublicKey(const CK_BYTE *der, size_t length, CK_BYTE *id, CK_ULONG *idLen) {
    if (length < kKeyIdSkipFront + kKeyIdSkipBack) return CKR_KEY_TYPE_INCONSISTENT;
    if (*idLen < kKeyIdLength) return CKR_BUFFER_TOO_SMALL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(der + kKeyIdSkipFront, length - kKeyIdSkipFront - kKeyIdSkipBack, digest, &digestLength,
                   EVP_sha1(), nullptr) != 1 ||
        digestLength != kKeyIdLength) {
        return CKR_HOST_MEMORY;
    }
    return CopyOut(digest, digestLength, id, idLen);
}

// Reads one element of `tag` at `*at` within `length` bytes: its content and
// where the next element starts. False when it is not there whole.
bool ReadElement(const CK_BYTE *der, size_t length, size_t *at, CK_BYTE tag, const CK_BYTE **content,
                 size_t *contentLen) {
    if (*at >= length || der[*at] != tag) return false;
    size_t rest = length - *at;
    size_t header = 0, size = 0;
    if (rest < 2) return false;
    if ((der[*at + 1] & 0x80) == 0) {
        header = 2;
        size = der[*at + 1];
    } else {
        size_t octets = der[*at + 1] & 0x7F;
        if (octets == 0 || octets > 2 || rest < 2 + octets) return false;
        header = 2 + octets;
        for (size_t i = 0; i < octets; i++) size = (size << 8) | der[*at + 2 + i];
    }
    if (size > rest - header) return false;
    *content = der + *at + header;
    *contentLen = size;
    *at += header + size;
    return true;
}

// The modulus and exponent of a DER RSAPublicKey, without leading zeros.
CK_RV SplitRsaPublicKey(const CK_BYTE *der, size_t length, CK_BYTE *modulus, CK_ULONG *modulusLen,
                        CK_BYTE *exponent, CK_ULONG *exponentLen) {
    size_t at = 0, sequenceLen = 0, nLen = 0, eLen = 0;
    const CK_BYTE *sequence = nullptr, *n = nullptr, *e = nullptr;
    if (!ReadElement(der, length, &at, V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, &sequence, &sequenceLen))
        return CKR_KEY_TYPE_INCONSISTENT;
    size_t inner = 0;
    if (!ReadElement(sequence, sequenceLen, &inner, V_ASN1_INTEGER, &n, &nLen) ||
        !ReadElement(sequence, sequenceLen, &inner, V_ASN1_INTEGER, &e, &eLen))
        return CKR_KEY_TYPE_INCONSISTENT;
    UNSIGNED_INTEGER modulusValue = Unsigned(n, nLen), exponentValue = Unsigned(e, eLen);
    if (modulusValue.length == 0 || exponentValue.length == 0) return CKR_KEY_TYPE_INCONSISTENT;
    CK_RV rv = CopyOut(modulusValue.bytes, modulusValue.length, modulus, modulusLen);
    return rv == CKR_OK ? CopyOut(exponentValue.bytes, exponentValue.length, exponent, exponentLen) : rv;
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
    CK_RV rv = ContainerLabel(labelNumber, label, labelLen);
    if (rv != CKR_OK) return rv;

    CertificateHolder holder;
    rv = DecodeCertificate(certificate, certificateLen, &holder);
    if (rv != CKR_OK) return rv;
    rv = WriteSerialNumber(holder.certificate, serialNumber, serialNumberLen);
    if (rv != CKR_OK) return rv;
    rv = WriteName(X509_get_subject_name(holder.certificate), subject, subjectLen);
    if (rv != CKR_OK) return rv;
    rv = WriteKeyId(holder.certificate, id, idLen);
    if (rv != CKR_OK) return rv;
    return WriteName(X509_get_issuer_name(holder.certificate), issuer, issuerLen);
}

CK_RV RsaPublicKeyId(const CK_BYTE *modulus, CK_ULONG modulusLen, const CK_BYTE *exponent,
                     CK_ULONG exponentLen, CK_BYTE *id, CK_ULONG *idLen) {
    if ((modulus == nullptr && modulusLen != 0) || (exponent == nullptr && exponentLen != 0) ||
        id == nullptr || idLen == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (*idLen < kKeyIdLength) return CKR_BUFFER_TOO_SMALL;
    CK_BYTE der[kLongestRsaPublicKey];
    size_t length = EncodeRsaPublicKey(modulus, modulusLen, exponent, exponentLen, der);
    if (length == 0) return CKR_KEY_TYPE_INCONSISTENT;
    return DigestRsaPublicKey(der, length, id, idLen);
}

CK_RV EcPublicKeyId(const CK_BYTE *point, CK_ULONG pointLen, CK_BYTE *id, CK_ULONG *idLen) {
    if (point == nullptr || pointLen == 0 || id == nullptr || idLen == nullptr) return CKR_ARGUMENTS_BAD;
    if (*idLen < kKeyIdLength) return CKR_BUFFER_TOO_SMALL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(point, pointLen, digest, &digestLength, EVP_sha1(), nullptr) != 1 ||
        digestLength != kKeyIdLength)
        return CKR_HOST_MEMORY;
    return CopyOut(digest, digestLength, id, idLen);
}

CK_RV CertificateRsaPublicKey(const CK_BYTE *certificate, CK_ULONG certificateLen, CK_BYTE *modulus,
                              CK_ULONG *modulusLen, CK_BYTE *exponent, CK_ULONG *exponentLen) {
    if (certificate == nullptr || modulus == nullptr || modulusLen == nullptr || exponent == nullptr ||
        exponentLen == nullptr)
        return CKR_ARGUMENTS_BAD;
    CertificateHolder holder;
    CK_RV rv = DecodeCertificate(certificate, certificateLen, &holder);
    if (rv != CKR_OK) return rv;
    DerBlock der;
    rv = EncodeCertificateKey(holder.certificate, &der);
    if (rv != CKR_OK) return rv;
    return SplitRsaPublicKey(der.bytes, static_cast<size_t>(der.length), modulus, modulusLen, exponent,
                             exponentLen);
}

CK_RV CertificateSm2Point(const CK_BYTE *certificate, CK_ULONG certificateLen, CK_BYTE *point) {
    if (certificate == nullptr || point == nullptr) return CKR_ARGUMENTS_BAD;
    CertificateHolder holder;
    CK_RV rv = DecodeCertificate(certificate, certificateLen, &holder);
    if (rv != CKR_OK) return rv;
    const EVP_PKEY *key = X509_get0_pubkey(holder.certificate);
    bool sm2 = key != nullptr && IsSm2Key(key) && Sm2PointOfKey(key, point);
    ERR_clear_error();
    return sm2 ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
}
