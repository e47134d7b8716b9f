// Reading the key containers of the token's application as the rows of their
// certificate, public key and private key (RSA or SM2). Internal to the token load
// (storage/token_loader*.cpp, storage/token_containers.cpp).
//
// Ownership: the CONTAINER_RECORD is the load's scratch record for one
// container, owned by the load's work area; every description it holds
// points into the record itself, and the rows appended point to those
// descriptions, so they stay valid until the work area is freed.
#pragma once

#include "base/cryptoki.h"
#include "storage/certificate_attributes.h"
#include "storage/sm2_public_key.h"
#include "storage/token_loader.h"

// Capacities of a container record's buffers, and what the certificate
// attribute extraction is offered of them (one or two bytes are kept back).
#define CONTAINER_SUBJECT_SIZE 512
#define CONTAINER_SUBJECT_OFFERED 510
#define CONTAINER_ID_SIZE 256
#define CONTAINER_MODULUS_SIZE 256
#define CONTAINER_EXPONENT_SIZE 4
#define CONTAINER_LABEL_SIZE 64
#define CONTAINER_LABEL_OFFERED 62
#define CONTAINER_ISSUER_SIZE 256
#define CONTAINER_ISSUER_OFFERED 254
#define CONTAINER_SERIAL_SIZE 64
#define CONTAINER_SERIAL_OFFERED 62
#define CONTAINER_CERTIFICATE_SIZE 4096
#define RSA_PUBLIC_KEY_BLOB_SIZE 268

// The scratch record of one container during a load.
struct CONTAINER_RECORD {
    CK_BYTE subject[CONTAINER_SUBJECT_SIZE];
    CK_ULONG subjectLen;
    CK_BYTE id[CONTAINER_ID_SIZE];  // the certificate's, from the certificate's own key
    CK_ULONG idLen;
    CK_BYTE keyId[KEY_ID_LENGTH];  // the key pair's, from the container's public key
    CK_ULONG keyIdLen;
    CK_ULONG modulusBits;
    CK_BYTE modulus[CONTAINER_MODULUS_SIZE];
    CK_ULONG modulusLen;
    CK_BYTE publicExponent[CONTAINER_EXPONENT_SIZE];
    CK_ULONG publicExponentLen;
    CK_BYTE label[CONTAINER_LABEL_SIZE];
    CK_ULONG labelLen;
    // The label the pair was generated with (storage/token_key_labels.h),
    // which the container's objects carry in place of QZ_PKCS11_<k>; none
    // when givenLabelLen is 0.
    CK_BYTE givenLabel[CONTAINER_LABEL_SIZE];
    CK_ULONG givenLabelLen;
    CK_BYTE issuer[CONTAINER_ISSUER_SIZE];
    CK_ULONG issuerLen;
    CK_BYTE serialNumber[CONTAINER_SERIAL_SIZE];
    CK_ULONG serialNumberLen;
    CK_BYTE certificate[CONTAINER_CERTIFICATE_SIZE];
    CK_ULONG certificateLen;
    CK_BYTE ecPoint[SM2_EC_POINT_LEN];  // an SM2 key's CKA_EC_POINT
    RSA_PUBLIC_PARAMS rsaParams;
    EC_PUBLIC_PARAMS ecParams;
    PUBLIC_KEY_DESC publicKeyDesc;
    PRIVATE_KEY_DESC privateKeyDesc;
    X509_FIELDS x509Fields;
    CERTIFICATE_DESC certificateDesc;
};

// The rows of one load: `objects` holds LOADED_OBJECT_CAPACITY rows, of
// which `count` are filled (at most MAX_LOADED_OBJECTS).
struct LOAD_ROWS {
    LOADED_OBJECT *objects;
    CK_ULONG count;
};

// Appends a row; false (nothing appended) when MAX_LOADED_OBJECTS rows are
// filled already.
bool AppendLoadedObject(LOAD_ROWS *rows, CK_ULONG deviceRef, CK_OBJECT_CLASS objectClass,
                        const void *description);

// The two name lists of an application the device offers.
enum class DeviceNameList { kContainers, kFiles };

// Asks the device for a name list: its size, then the list into a block of
// that size plus two zero bytes. Only the bytes the device reports are kept;
// the list is always ended by an empty name inside the block, whatever the
// device wrote. On success `*list` receives the block (the caller releases
// it with ReleaseBlock); otherwise the Cryptoki code for the device's
// failure (device::ResultRv for DEVICE_PURPOSE_READ_TOKEN), or
// CKR_HOST_MEMORY when the block cannot be allocated, and `*list` is null.
CK_RV ReadDeviceNameList(void *application, DeviceNameList which, char **list);

// Reads container k (1 or 2) of the application into `record` and appends
// its rows: the certificate, then the public and the private key. The
// container type says only whether a key pair is there (1 or 2: RSA-1024 and
// RSA-2048 in one numbering devices use, RSA and ECC in the other); the
// key's kind and size are those of the public key the device exports (the
// signing one, else the encryption one): RSA keys of the BitLen of an
// RSAPUBLICKEYBLOB (AlgID SGD_RSA), SM2 keys for a signing ECCPUBLICKEYBLOB
// of a 256-bit key. For type 0 (no pair, or in the first numbering an SM2
// pair) SM2 keys when the signing public key is such an ECCPUBLICKEYBLOB,
// and no keys when the container has no signing key pair or one of
// another kind. A container without a certificate gives the keys of an SM2
// signing pair alone (with the container's label); without an SM2 pair it
// is skipped. The certificate's CKA_ID is made from the certificate's
// key, the keys' CKA_ID by the same rule from the container's public key:
// they are equal exactly when the certificate certifies the container's key,
// so a certificate left behind by a new key pair is never paired with it. A container that is missing
// (fewer than k names in the list), holds no certificate (or none that fits its buffer) and no SM2 pair, or
// one that does not yield its attributes is skipped: CKR_OK and no row. A device call that fails otherwise
// (the list, the opening, the export) fails the read with the Cryptoki code for it (CKR_DEVICE_ERROR for
// most), so that a device's hiccup never passes for a token without the container. CKR_GENERAL_ERROR when the
// container type cannot be read or is not 0, 1 or 2, or no public key of either kind can be exported (for
// type 0: the export fails otherwise than for a missing key); ParseRsaPublicKeyBlob's result when the blob is
// refused. The container is closed on every path; the application stays open.
CK_RV ReadContainerObjects(void *application, CK_ULONG k, CONTAINER_RECORD *record, LOAD_ROWS *rows);
// The same for container k of the list, known by its name: opened by the
// name, without asking for the list again.
CK_RV ReadNamedContainerObjects(void *application, const char *name, CK_ULONG k, CONTAINER_RECORD *record,
                                LOAD_ROWS *rows);
