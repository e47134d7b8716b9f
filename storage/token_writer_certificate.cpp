// The certificate writer: an X.509 certificate (of an RSA or an SM2 key)
// goes to the container whose signing key it certifies, or to container 1
// while that container holds nothing at all. A certificate of any other key (a CA's, a peer's) is
// refused: importing it would replace a container's own certificate, and
// the container's key would lose the certificate that belongs to it.
#include <string.h>

#include "base/settings.h"
#include "device/device_calls.h"
#include "storage/certificate_attributes.h"
#include "storage/device_ref.h"
#include "storage/sm2_public_key.h"
#include "storage/token_loader.h"
#include "storage/token_writer.h"
#include "storage/token_writer_access.h"

namespace {

// The containers a certificate may go to, and the one that takes a
// certificate of no container's key while it is empty.
constexpr CK_ULONG kEmptyContainerTaker = 1;
// The device takes 32-bit lengths; a longer value could not be sent whole.
constexpr CK_ULONG kLongestDeviceValue = 0xFFFFFFFFUL;
// Both uses of a container: signing and encryption.
constexpr BOOL kUses[] = {TRUE, FALSE};

// An RSA public key as modulus and exponent without leading zero bytes.
struct RSA_KEY_VALUES {
    CK_BYTE modulus[MAX_RSA_MODULUS_LEN];
    CK_ULONG modulusLen;
    CK_BYTE exponent[MAX_RSA_EXPONENT_LEN];
    CK_ULONG exponentLen;
};

// The key a certificate certifies: an RSA key, or an SM2 key by its
// uncompressed point.
struct CERTIFICATE_KEY {
    bool sm2;
    RSA_KEY_VALUES rsa;
    CK_BYTE point[SM2_POINT_LEN];
};

bool SameKey(const RSA_KEY_VALUES &a, const RSA_KEY_VALUES &b) {
    return a.modulusLen == b.modulusLen && a.exponentLen == b.exponentLen &&
           memcmp(a.modulus, b.modulus, a.modulusLen) == 0 &&
           memcmp(a.exponent, b.exponent, a.exponentLen) == 0;
}

// Whether a signing key's whole blob (`length` bytes) is the key.
bool BlobIsKey(const RSAPUBLICKEYBLOB &blob, ULONG length, const CERTIFICATE_KEY &key) {
    const CK_BYTE *bytes = reinterpret_cast<const CK_BYTE *>(&blob);
    if (key.sm2) {
        CK_BYTE point[SM2_POINT_LEN];
        return length == ECC_PUBLIC_KEY_BLOB_SIZE && Sm2PointOfBlob(bytes, length, point) &&
               memcmp(point, key.point, sizeof point) == 0;
    }
    // A blob of another size is not an RSA key (an SM2 key, say): it matches
    // no RSA certificate.
    if (length != sizeof blob) return false;
    RSA_KEY_VALUES held;
    held.modulusLen = sizeof held.modulus;
    held.exponentLen = sizeof held.exponent;
    if (ParseRsaPublicKeyBlob(blob.BitLen, bytes, held.modulus, &held.modulusLen, held.exponent,
                              &held.exponentLen) != CKR_OK)
        return false;
    return SameKey(held, key.rsa);
}

// What the writer learns of one container.
struct CONTAINER_STATE {
    bool exists = false;
    bool holdsSomething = false;  // a key pair or a certificate, of either use
    bool signingKeyMatches = false;
};

// Whether the container holds a certificate of the use. A device failure
// other than "no certificate" is CKR_GENERAL_ERROR: an unreadable container
// is never taken for an empty one.
CK_RV HoldsCertificate(HCONTAINER container, BOOL signFlag, bool *holds) {
    ULONG length = 0;
    ULONG result = device::SKF_ExportCertificate(container, signFlag, nullptr, &length);
    // No certificate: CKR_OK, and none held.
    CK_RV rv = device::ResultRv(device::DEVICE_PURPOSE_FIND_CERTIFICATE, result);
    if (rv == CKR_OK) *holds = !device::DeviceFailed(result);
    return rv;
}

// Whether the container holds a key pair of the use, and (for the signing
// use) whether its public key is `key`.
CK_RV ExamineKey(HCONTAINER container, BOOL signFlag, const CERTIFICATE_KEY &key, bool *holds,
                 bool *matches) {
    RSAPUBLICKEYBLOB blob;
    memset(&blob, 0, sizeof blob);
    ULONG length = sizeof blob;
    ULONG result = device::SKF_ExportPublicKey(container, signFlag, reinterpret_cast<BYTE *>(&blob), &length);
    *holds = false;
    *matches = false;
    // No key: CKR_OK, and none held.
    CK_RV rv = device::ResultRv(device::DEVICE_PURPOSE_EXPORT_PUBLIC_KEY, result);
    if (rv != CKR_OK || device::DeviceFailed(result)) return rv;
    *holds = true;
    *matches = signFlag == TRUE && BlobIsKey(blob, length, key);
    return CKR_OK;
}

CK_RV ExamineOpenContainer(HCONTAINER container, const CERTIFICATE_KEY &key, CONTAINER_STATE *state) {
    for (BOOL signFlag : kUses) {
        bool holdsKey = false, matches = false, holdsCertificate = false;
        CK_RV rv = ExamineKey(container, signFlag, key, &holdsKey, &matches);
        if (rv == CKR_OK) rv = HoldsCertificate(container, signFlag, &holdsCertificate);
        if (rv != CKR_OK) return rv;
        if (holdsKey || holdsCertificate) state->holdsSomething = true;
        if (matches) state->signingKeyMatches = true;
    }
    return CKR_OK;
}

// Container k of the application as the writer needs to know it; the
// container is closed again on every path.
CK_RV ExamineContainer(void *application, CK_ULONG k, const CERTIFICATE_KEY &key, CONTAINER_STATE *state) {
    *state = CONTAINER_STATE{};
    // A container the device fails to list or open is not one that is not
    // there: the certificate could go to the wrong container.
    HCONTAINER container = nullptr;
    if (OpenContainerAt(application, k, &container) != CKR_OK) return CKR_GENERAL_ERROR;
    if (container == nullptr) return CKR_OK;
    state->exists = true;
    CK_RV rv = ExamineOpenContainer(container, key, state);
    device::SKF_CloseContainer(container);
    return rv;
}

// The container the certificate goes to: the first (of all the token's, in
// the device's order) whose signing key it certifies, else container 1
// while it holds nothing; 0 when there is none (a token without containers
// included). CKR_GENERAL_ERROR when a container cannot be read.
CK_RV ChooseContainer(void *application, const CERTIFICATE_KEY &key, CK_ULONG *chosen) {
    *chosen = 0;
    bool emptyTakerFree = false;
    for (CK_ULONG k = 1; k <= HIGHEST_CONTAINER_NUMBER; k++) {
        CONTAINER_STATE state;
        CK_RV rv = ExamineContainer(application, k, key, &state);
        if (rv != CKR_OK) return rv;
        if (!state.exists) break;
        if (state.signingKeyMatches) {
            *chosen = k;
            return CKR_OK;
        }
        if (k == kEmptyContainerTaker && !state.holdsSomething) emptyTakerFree = true;
    }
    if (emptyTakerFree) *chosen = kEmptyContainerTaker;
    return CKR_OK;
}

CK_RV ImportSigningCertificate(void *application, CK_ULONG k, const void *value, CK_ULONG valueLen) {
    HCONTAINER container = OpenContainerByIndex(application, k);
    if (container == nullptr) return CKR_GENERAL_ERROR;
    // The bytes go to the device as the application gave them.
    BYTE *certificate = static_cast<BYTE *>(const_cast<void *>(value));
    ULONG result = device::SKF_ImportCertificate(container, TRUE, certificate, static_cast<ULONG>(valueLen));
    device::SKF_CloseContainer(container);
    return device::ResultRv(device::DEVICE_PURPOSE_IMPORT_CERTIFICATE, result);
}

// The key of the certificate and the identifier the next load gives the
// certificate (as a container's keys get theirs): an RSA key, else an SM2
// key; CKR_ATTRIBUTE_VALUE_INVALID for a certificate of any other key or
// none the token load can read.
CK_RV CertifiedKey(const CK_BYTE *value, CK_ULONG valueLen, CERTIFICATE_KEY *key, CK_BYTE *id,
                   CK_ULONG *idLen) {
    key->sm2 = false;
    key->rsa.modulusLen = sizeof key->rsa.modulus;
    key->rsa.exponentLen = sizeof key->rsa.exponent;
    if (CertificateRsaPublicKey(value, valueLen, key->rsa.modulus, &key->rsa.modulusLen, key->rsa.exponent,
                                &key->rsa.exponentLen) == CKR_OK)
        return RsaPublicKeyId(key->rsa.modulus, key->rsa.modulusLen, key->rsa.exponent, key->rsa.exponentLen,
                              id, idLen) == CKR_OK
                   ? CKR_OK
                   : CKR_ATTRIBUTE_VALUE_INVALID;
    if (CertificateSm2Point(value, valueLen, key->point) != CKR_OK) return CKR_ATTRIBUTE_VALUE_INVALID;
    key->sm2 = true;
    return EcPublicKeyId(key->point, sizeof key->point, id, idLen) == CKR_OK ? CKR_OK
                                                                             : CKR_ATTRIBUTE_VALUE_INVALID;
}

}  // namespace

CK_RV StoreCertificate(const char *deviceName, const CERTIFICATE_RECORD *certificate,
                       KEEP_CERTIFICATE_PLACE keep, void *object) {
    if (certificate == nullptr || keep == nullptr || certificate->value.length > kLongestDeviceValue)
        return CKR_GENERAL_ERROR;
    const void *value = certificate->value.pointer;
    const CK_ULONG valueLen = certificate->value.length;
    if (value == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    CERTIFICATE_KEY key;
    CERTIFICATE_PLACE place;
    place.idLen = sizeof place.id;
    // Only a certificate of an RSA or SM2 key can belong to a container's
    // key, and only one the token load can read comes back.
    CK_RV rv = CertifiedKey(static_cast<const CK_BYTE *>(value), valueLen, &key, place.id, &place.idLen);
    if (rv != CKR_OK) return rv;
    // With `sm2_keys = hide` the token shows no SM2 key a certificate could
    // belong to, and a load would not show the certificate.
    if (key.sm2 && Settings().sm2KeysHidden) return CKR_ATTRIBUTE_VALUE_INVALID;

    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    CK_ULONG k = 0;
    rv = ChooseContainer(token.handle(), key, &k);
    if (rv != CKR_OK) return rv;
    if (k == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    // The object takes its place, the identifier the next load gives the
    // certificate included, before the device is written so that nothing
    // can fail after the import.
    place.deviceRef = DeviceRef(DEVICE_REF_CERTIFICATE, k);
    rv = keep(object, &place);
    if (rv != CKR_OK) return rv;
    return ImportSigningCertificate(token.handle(), k, value, valueLen);
}
