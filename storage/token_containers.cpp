// The key containers of the token's application as certificate, public key
// and private key rows.
#include "storage/token_containers.h"

#include <string.h>

#include "base/memory.h"
#include "base/settings.h"
#include "device/device_calls.h"
#include "storage/certificate_attributes.h"
#include "storage/device_ref.h"

namespace {

// Where the fields of an RSAPUBLICKEYBLOB start.
constexpr CK_ULONG kBlobModulusOffset = 8;
constexpr CK_ULONG kBlobModulusWidth = 256;
constexpr CK_ULONG kBlobExponentOffset = kBlobModulusOffset + kBlobModulusWidth;
constexpr CK_ULONG kBlobExponentWidth = 4;

// Where the fields of an RSAPUBLICKEYBLOB start, before the modulus.
constexpr CK_ULONG kBlobAlgIdOffset = 0;
constexpr CK_ULONG kBlobBitLenOffset = 4;

// The sizes of RSA key the blob's modulus field holds, and the smallest the
// module shows.
constexpr ULONG kRsaBitsMin = 512;
constexpr ULONG kRsaBitsMax = kBlobModulusWidth * 8;

// The container types a device reports. Devices answer in one of two
// numberings: 0 no key pair, 1 RSA, 2 ECC (SM2); or 0 no RSA pair (an SM2
// pair or none), 1 RSA-1024, 2 RSA-2048. Either way 1 and 2 mean that a key
// pair is there, and its kind and size are read from the public key the
// device exports; 0 leaves only the SM2 signing pair to look for.
constexpr ULONG kContainerTypeNoRsaPair = 0;
constexpr ULONG kContainerTypeHighest = 2;

// The signing certificate or key is read first, the encryption one when
// there is none.
constexpr BOOL kSignFlagsInOrder[] = {TRUE, FALSE};

// The last `width` bytes of a blob field ending at `fieldEnd`, without
// leading zero bytes; CKR_GENERAL_ERROR when nothing is left.
CK_RV CopyTrimmedField(const CK_BYTE *blob, CK_ULONG fieldEnd, CK_ULONG width, CK_BYTE *out,
                       CK_ULONG *outLen) {
    if (width == 0) return CKR_GENERAL_ERROR;
    const CK_BYTE *start = blob + fieldEnd - width;
    while (width != 0 && *start == 0) {
        start++;
        width--;
    }
    if (width == 0) return CKR_GENERAL_ERROR;
    memcpy(out, start, width);
    *outLen = width;
    return CKR_OK;
}

// Whether a failed certificate export says only that the container holds
// no such certificate, or none that fits the record's buffer (longer than
// CONTAINER_CERTIFICATE_SIZE), rather than that the device failed.
bool NoCertificateToExport(ULONG result) {
    return result == SAR_CERTNOTFOUNTERR || result == SAR_FILE_NOT_EXIST ||
           device::DeviceBufferTooSmall(result);
}

// The certificate into the record: the signing certificate, else the
// encryption certificate. `*exported` false when neither is there to be
// exported into the record's buffer; a failure of the device is the load's
// failure (the Cryptoki code for it), not an absent certificate.
CK_RV ExportContainerCertificate(HCONTAINER container, CONTAINER_RECORD *record, bool *exported) {
    *exported = false;
    for (BOOL signFlag : kSignFlagsInOrder) {
        ULONG length = CONTAINER_CERTIFICATE_SIZE;
        ULONG result = device::SKF_ExportCertificate(container, signFlag, record->certificate, &length);
        if (device::DeviceFailed(result)) {
            if (NoCertificateToExport(result)) continue;
            return device::ResultRv(device::DEVICE_PURPOSE_READ_TOKEN, result);
        }
        // A length beyond the buffer cannot be what the device wrote into it.
        if (length > CONTAINER_CERTIFICATE_SIZE) continue;
        record->certificateLen = length;
        *exported = true;
        return CKR_OK;
    }
    return CKR_OK;
}

// A pair generated with a label shows it in place of its container's.
void TakeGivenLabel(CONTAINER_RECORD *record) {
    if (record->givenLabelLen == 0 || record->givenLabelLen > CONTAINER_LABEL_OFFERED) return;
    memcpy(record->label, record->givenLabel, record->givenLabelLen);
    record->labelLen = record->givenLabelLen;
}

// The certificate's attributes into the record and its description filled;
// false when the certificate does not yield them.
bool DescribeCertificate(CONTAINER_RECORD *record, CK_ULONG k) {
    record->labelLen = CONTAINER_LABEL_OFFERED;
    record->idLen = CONTAINER_ID_SIZE;
    record->serialNumberLen = CONTAINER_SERIAL_OFFERED;
    record->subjectLen = CONTAINER_SUBJECT_OFFERED;
    record->issuerLen = CONTAINER_ISSUER_OFFERED;
    CK_RV rv = ExtractCertificateAttributes(record->certificate, record->certificateLen, int(k),
                                            record->label, &record->labelLen, record->id, &record->idLen,
                                            record->serialNumber, &record->serialNumberLen, record->subject,
                                            &record->subjectLen, record->issuer, &record->issuerLen);
    if (rv != CKR_OK) return false;
    TakeGivenLabel(record);
    record->x509Fields = X509_FIELDS{
        .subject = record->subject,
        .subjectLen = record->subjectLen,
        .id = record->id,
        .idLen = record->idLen,
        .issuer = record->issuer,
        .issuerLen = record->issuerLen,
        .serialNumber = record->serialNumber,
        .serialNumberLen = record->serialNumberLen,
        .value = record->certificate,
        .valueLen = record->certificateLen,
    };
    record->certificateDesc = CERTIFICATE_DESC{
        .privateFlag = CK_FALSE,
        .modifiable = CK_TRUE,
        .label = record->label,
        .labelLen = record->labelLen,
        .certificateType = CKC_X_509,
        .fields = &record->x509Fields,
    };
    return true;
}

// A 32-bit field of a device structure (its native byte order).
ULONG BlobField(const CK_BYTE *blob, CK_ULONG offset) {
    ULONG value = 0;
    memcpy(&value, blob + offset, sizeof value);
    return value;
}

// The modulus size of an exported RSAPUBLICKEYBLOB of `length` bytes; 0
// when the blob is none: another length, another AlgID, or a BitLen its
// modulus field cannot hold.
CK_ULONG RsaBlobBits(const CK_BYTE *blob, ULONG length) {
    if (length != RSA_PUBLIC_KEY_BLOB_SIZE || BlobField(blob, kBlobAlgIdOffset) != SGD_RSA) return 0;
    ULONG bits = BlobField(blob, kBlobBitLenOffset);
    return bits >= kRsaBitsMin && bits <= kRsaBitsMax ? bits : 0;
}

// The kinds of key pair a container's exported public key shows.
enum class ExportedKey { kNone, kRsa, kSm2 };

// The signing public key, else the encryption public key, as a whole blob,
// and its kind: an RSAPUBLICKEYBLOB (its size in `*rsaBits`), or for the
// signing pair an ECCPUBLICKEYBLOB (SM2); kNone when neither pair exports
// one of these.
ExportedKey ExportContainerPublicKey(HCONTAINER container, CK_BYTE *blob, CK_ULONG *rsaBits) {
    for (BOOL signFlag : kSignFlagsInOrder) {
        ULONG length = RSA_PUBLIC_KEY_BLOB_SIZE;
        if (device::DeviceFailed(device::SKF_ExportPublicKey(container, signFlag, blob, &length))) continue;
        // The fields are read at fixed places: a blob of another size does
        // not hold them all.
        *rsaBits = RsaBlobBits(blob, length);
        if (*rsaBits != 0) return ExportedKey::kRsa;
        if (signFlag != FALSE && length == ECC_PUBLIC_KEY_BLOB_SIZE) return ExportedKey::kSm2;
    }
    return ExportedKey::kNone;
}

// Whether the container type says that a key pair is there (type 1 or 2 in
// either numbering); CKR_GENERAL_ERROR for a type that cannot be read or is
// unknown.
CK_RV ContainerHoldsKeyPair(HCONTAINER container, bool *holds) {
    ULONG type = 0;
    ULONG result = device::SKF_GetContainerType(container, &type);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_READ_CONTAINER_TYPE, result);
    if (type > kContainerTypeHighest) return CKR_GENERAL_ERROR;
    *holds = type != kContainerTypeNoRsaPair;
    return CKR_OK;
}

// The public and the private key rows of container k's pair, with the
// container's label and the record's key identifier; the key's values are
// RSA's or EC's.
void AppendKeyPairRows(CK_ULONG k, CK_KEY_TYPE keyType, const RSA_PUBLIC_PARAMS *rsa,
                       const EC_PUBLIC_PARAMS *ec, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    record->publicKeyDesc = PUBLIC_KEY_DESC{
        .keyType = keyType,
        .label = record->label,
        .labelLen = record->labelLen,
        .id = record->keyId,
        .idLen = record->keyIdLen,
        .rsaParams = rsa,
        .ecParams = ec,
    };
    record->privateKeyDesc = PRIVATE_KEY_DESC{
        .privateFlag = CK_TRUE,
        .modifiable = CK_TRUE,
        .label = record->label,
        .labelLen = record->labelLen,
        .id = record->keyId,
        .idLen = record->keyIdLen,
        .rsaParams = rsa,
        .ecParams = ec,
    };
    AppendLoadedObject(rows, DeviceRef(DEVICE_REF_PUBLIC_KEY, k), CKO_PUBLIC_KEY, &record->publicKeyDesc);
    AppendLoadedObject(rows, DeviceRef(DEVICE_REF_PRIVATE_KEY, k), CKO_PRIVATE_KEY, &record->privateKeyDesc);
}

// The container's RSA key pair, from its exported blob of `bits` bits: the
// public and the private key rows.
CK_RV ReadContainerRsaKeyPair(const CK_BYTE *blob, CK_ULONG bits, CK_ULONG k, CONTAINER_RECORD *record,
                              LOAD_ROWS *rows) {
    record->modulusBits = bits;
    // A modulus of a size between whole bytes fills its last byte partly.
    CK_RV rv = ParseRsaPublicKeyBlob((bits + 7) / 8 * 8, blob, record->modulus, &record->modulusLen,
                                     record->publicExponent, &record->publicExponentLen);
    if (rv != CKR_OK) return rv;
    record->keyIdLen = sizeof record->keyId;
    rv = RsaPublicKeyId(record->modulus, record->modulusLen, record->publicExponent,
                        record->publicExponentLen, record->keyId, &record->keyIdLen);
    if (rv != CKR_OK) return rv;
    record->rsaParams = RSA_PUBLIC_PARAMS{
        .modulusBits = record->modulusBits,
        .modulus = record->modulus,
        .modulusLen = record->modulusLen,
        .publicExponent = record->publicExponent,
        .publicExponentLen = record->publicExponentLen,
    };
    AppendKeyPairRows(k, CKK_RSA, &record->rsaParams, nullptr, record, rows);
    return CKR_OK;
}

// The SM2 key pair of an uncompressed point: the public and the private key
// rows, with the identifier made from the point.
CK_RV AppendSm2KeyPair(const CK_BYTE point[SM2_POINT_LEN], CK_ULONG k, CONTAINER_RECORD *record,
                       LOAD_ROWS *rows) {
    record->keyIdLen = sizeof record->keyId;
    CK_RV rv = EcPublicKeyId(point, SM2_POINT_LEN, record->keyId, &record->keyIdLen);
    if (rv != CKR_OK) return rv;
    EncodeSm2EcPoint(point, record->ecPoint);
    record->ecParams = EC_PUBLIC_PARAMS{
        .ecParams = kSm2CurveParameters,
        .ecParamsLen = SM2_CURVE_PARAMETERS_LEN,
        .ecPoint = record->ecPoint,
        .ecPointLen = SM2_EC_POINT_LEN,
    };
    AppendKeyPairRows(k, CKK_EC, nullptr, &record->ecParams, record, rows);
    return CKR_OK;
}

// The key pair of a container whose type says one is there: RSA or SM2, as
// the exported public key shows; CKR_GENERAL_ERROR when it exports neither
// (an SM2 blob that is no 256-bit key included).
CK_RV ReadContainerKeyPair(HCONTAINER container, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    CK_BYTE blob[RSA_PUBLIC_KEY_BLOB_SIZE];
    memset(blob, 0, sizeof blob);
    CK_ULONG rsaBits = 0;
    ExportedKey kind = ExportContainerPublicKey(container, blob, &rsaBits);
    if (kind == ExportedKey::kRsa) return ReadContainerRsaKeyPair(blob, rsaBits, k, record, rows);
    CK_BYTE point[SM2_POINT_LEN];
    if (kind == ExportedKey::kSm2 && Sm2PointOfBlob(blob, ECC_PUBLIC_KEY_BLOB_SIZE, point))
        return AppendSm2KeyPair(point, k, record, rows);
    return CKR_GENERAL_ERROR;
}

// The SM2 point of the container's signing public key into `point`;
// `*found` false when the container holds no signing pair or one that is
// no 256-bit EC key (its blob is no ECCPUBLICKEYBLOB).
CK_RV ExportSm2SigningPoint(HCONTAINER container, CK_BYTE point[SM2_POINT_LEN], bool *found) {
    *found = false;
    CK_BYTE blob[RSA_PUBLIC_KEY_BLOB_SIZE];
    memset(blob, 0, sizeof blob);
    ULONG length = sizeof blob;
    ULONG result = device::SKF_ExportPublicKey(container, TRUE, blob, &length);
    // No signing key: CKR_OK, and nothing found.
    CK_RV rv = device::ResultRv(device::DEVICE_PURPOSE_EXPORT_PUBLIC_KEY, result);
    if (rv != CKR_OK || device::DeviceFailed(result)) return rv;
    *found = length == ECC_PUBLIC_KEY_BLOB_SIZE && Sm2PointOfBlob(blob, length, point);
    return CKR_OK;
}

// The container's SM2 key pair, when its signing pair is one: the public and
// the private key rows, with the identifier made from the point.
// With `sm2_keys = hide` the pair is left out, unread.
CK_RV ReadContainerSm2KeyPair(HCONTAINER container, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    if (Settings().sm2KeysHidden) return CKR_OK;
    CK_BYTE point[SM2_POINT_LEN];
    bool found = false;
    CK_RV rv = ExportSm2SigningPoint(container, point, &found);
    if (rv != CKR_OK || !found) return rv;
    return AppendSm2KeyPair(point, k, record, rows);
}

// The keys of the container's pair: those its exported public key shows when
// the type says a pair is there, else (type 0) those of an SM2 signing pair.
CK_RV ReadContainerKeys(HCONTAINER container, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    bool holdsPair = false;
    CK_RV rv = ContainerHoldsKeyPair(container, &holdsPair);
    if (rv != CKR_OK) return rv;
    if (holdsPair) return ReadContainerKeyPair(container, k, record, rows);
    return ReadContainerSm2KeyPair(container, k, record, rows);
}

// A container without a certificate: the keys of its signing pair, RSA or
// SM2, which carry the container's label (a pair just made, before its
// certificate is stored, is a usable key all the same); an empty container
// gives nothing.
CK_RV ReadUncertifiedContainer(HCONTAINER container, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    record->labelLen = CONTAINER_LABEL_OFFERED;
    if (ContainerLabel(int(k), record->label, &record->labelLen) != CKR_OK) return CKR_GENERAL_ERROR;
    TakeGivenLabel(record);
    return ReadContainerKeys(container, k, record, rows);
}

// Whether `sm2_keys = hide` leaves the record's certificate out: one of an
// SM2 key.
bool CertificateHidden(const CONTAINER_RECORD *record) {
    if (!Settings().sm2KeysHidden) return false;
    CK_BYTE point[SM2_POINT_LEN];
    return CertificateSm2Point(record->certificate, record->certificateLen, point) == CKR_OK;
}

// Everything of an open container; the caller closes it.
CK_RV ReadOpenContainer(HCONTAINER container, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    bool exported = false;
    CK_RV exportRv = ExportContainerCertificate(container, record, &exported);
    if (exportRv != CKR_OK) return exportRv;
    if (!exported) return ReadUncertifiedContainer(container, k, record, rows);
    if (!DescribeCertificate(record, k)) return CKR_OK;
    if (!CertificateHidden(record))
        AppendLoadedObject(rows, DeviceRef(DEVICE_REF_CERTIFICATE, k), CKO_CERTIFICATE,
                           &record->certificateDesc);
    return ReadContainerKeys(container, k, record, rows);
}

}  // namespace

CK_RV OpenContainerAt(void *application, CK_ULONG k, void **container) {
    *container = nullptr;
    if (k == 0) return CKR_OK;
    char *names = nullptr;
    CK_RV rv = ReadDeviceNameList(application, DeviceNameList::kContainers, &names);
    if (rv != CKR_OK) return rv;
    // The list ends with an empty name inside its block.
    char *name = names;
    for (CK_ULONG index = 1; index < k && *name != '\0'; index++) name += strlen(name) + 1;
    if (*name != '\0') {
        HCONTAINER opened = nullptr;
        ULONG result = device::SKF_OpenContainer(application, name, &opened);
        if (device::DeviceFailed(result))
            rv = device::ResultRv(device::DEVICE_PURPOSE_READ_TOKEN, result);
        else
            *container = opened;
    }
    ReleaseBlock(names);
    return rv;
}

void *OpenContainerByIndex(void *application, CK_ULONG k) {
    void *container = nullptr;
    return OpenContainerAt(application, k, &container) == CKR_OK ? container : nullptr;
}

CK_RV ParseRsaPublicKeyBlob(CK_ULONG modulusBits, const CK_BYTE *blob, CK_BYTE *modulus, CK_ULONG *modulusLen,
                            CK_BYTE *exponent, CK_ULONG *exponentLen) {
    if (blob == nullptr || modulus == nullptr || modulusLen == nullptr || exponent == nullptr ||
        exponentLen == nullptr)
        return CKR_ARGUMENTS_BAD;
    const CK_ULONG wholeBytes = modulusBits / 8;
    const CK_ULONG modulusWidth = wholeBytes >= kBlobModulusWidth ? kBlobModulusWidth : wholeBytes;
    const CK_ULONG exponentWidth = wholeBytes >= kBlobExponentWidth ? kBlobExponentWidth : wholeBytes;
    CK_RV rv = CopyTrimmedField(blob, kBlobExponentOffset, modulusWidth, modulus, modulusLen);
    if (rv != CKR_OK) return rv;
    return CopyTrimmedField(blob, kBlobExponentOffset + kBlobExponentWidth, exponentWidth, exponent,
                            exponentLen);
}

CK_RV ReadContainerObjects(void *application, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows) {
    HCONTAINER container = nullptr;
    CK_RV openRv = OpenContainerAt(application, k, &container);
    if (openRv != CKR_OK || container == nullptr) return openRv;
    CK_RV rv = ReadOpenContainer(container, k, record, rows);
    device::SKF_CloseContainer(container);
    return rv;
}

CK_RV ReadNamedContainerObjects(void *application, const char *name, CK_ULONG k, CONTAINER_RECORD *record,
                                LOAD_ROWS *rows) {
    HCONTAINER container = nullptr;
    ULONG result = device::SKF_OpenContainer(application, const_cast<char *>(name), &container);
    if (device::DeviceFailed(result)) return device::ResultRv(device::DEVICE_PURPOSE_READ_TOKEN, result);
    CK_RV rv = ReadOpenContainer(container, k, record, rows);
    device::SKF_CloseContainer(container);
    return rv;
}
