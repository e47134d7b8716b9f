// storage/: the token's own formats: reading containers and data files into
// objects, certificate attributes, the data file codec and the writers that
// store records back on the token. It includes base/, device/ and the one
// middle floor below it (slots/); never core/, interface/ or the floors
// above (mechanisms/, objects/, sessions/).
//
// Reading a token's contents as rows of objects to be made: for every key
// container of the token's first application, in the device's order, a
// certificate (when it holds one), a public key and the matching private key
// (RSA, or EC on the SM2 curve); one data object per data file
// "qz_data_<n>" (n from 1 to 255). A load runs BeginTokenLoad,
// ReadTokenObjects, then (also after a failed read) EndTokenLoad; a failed
// BeginTokenLoad is not followed by EndTokenLoad. Everything the rows point
// to lives in the load's work area until EndTokenLoad. Every device handle
// the load opens is closed before ReadTokenObjects returns.
//
// Memory of a load: BeginTokenLoad allocates the rows (MAX_LOADED_OBJECTS of
// them, a few words each), the read one record per container it lists; a data row owns
// the decoded values of its file, and each file is read through one buffer
// of its own size that is released before the next file is read. So a load
// holds at most what the token's files hold, plus a fixed amount.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"
#include "storage/data_file_codec.h"
#include "storage/device_ref.h"

#define LOAD_TABLE_SIZE 4
// What one token can hold: three rows for each container (as many as a
// deviceRef can number, 1 to 255) and one row per data file number (1 to
// 255). A load shows all of it.
#define HIGHEST_CONTAINER_NUMBER 255UL
#define LOADED_CONTAINER_ROWS (3UL * HIGHEST_CONTAINER_NUMBER)
#define HIGHEST_DATA_FILE_NUMBER 255
#define MAX_LOADED_OBJECTS (LOADED_CONTAINER_ROWS + HIGHEST_DATA_FILE_NUMBER)
#define LOADED_OBJECT_CAPACITY MAX_LOADED_OBJECTS
#define DATA_FILE_PREFIX "qz_data_"

struct RSA_PUBLIC_PARAMS {
    CK_ULONG modulusBits;
    CK_BYTE *modulus;
    CK_ULONG modulusLen;
    CK_BYTE *publicExponent;
    CK_ULONG publicExponentLen;
};

// The public values of an SM2 key: CKA_EC_PARAMS (the curve) and
// CKA_EC_POINT (the DER OCTET STRING of the uncompressed point).
struct EC_PUBLIC_PARAMS {
    const CK_BYTE *ecParams;
    CK_ULONG ecParamsLen;
    CK_BYTE *ecPoint;
    CK_ULONG ecPointLen;
};

struct X509_FIELDS {
    CK_BYTE *subject;
    CK_ULONG subjectLen;
    CK_BYTE *id;
    CK_ULONG idLen;
    CK_BYTE *issuer;
    CK_ULONG issuerLen;
    CK_BYTE *serialNumber;
    CK_ULONG serialNumberLen;
    CK_BYTE *value;
    CK_ULONG valueLen;
};

struct CERTIFICATE_DESC {
    CK_BBOOL privateFlag;
    CK_BBOOL modifiable;
    CK_BYTE *label;
    CK_ULONG labelLen;
    CK_CERTIFICATE_TYPE certificateType;
    const X509_FIELDS *fields;
};

struct PUBLIC_KEY_DESC {
    CK_KEY_TYPE keyType;
    CK_BYTE *label;  // the container's, as its certificate and private key carry it
    CK_ULONG labelLen;
    CK_BYTE *id;
    CK_ULONG idLen;
    const RSA_PUBLIC_PARAMS *rsaParams;  // CKK_RSA
    const EC_PUBLIC_PARAMS *ecParams;    // CKK_EC
};

// An RSA private key, or an SM2 one when it holds ecParams.
struct PRIVATE_KEY_DESC {
    CK_BBOOL privateFlag;
    CK_BBOOL modifiable;
    CK_BYTE *label;
    CK_ULONG labelLen;
    CK_BYTE *id;
    CK_ULONG idLen;
    // The key pair's public values, which RSA private key objects carry for
    // the clients that build their key from them (OpenSSL's PKCS#11 engine);
    // an SM2 private key carries its curve and point the same way (the
    // signer's Z value of CKM_SM2_SM3 is made from the point).
    const RSA_PUBLIC_PARAMS *rsaParams;
    const EC_PUBLIC_PARAMS *ecParams;
};

// One object found on the token. `description` points to a
// DATA_OBJECT_DESC (CKO_DATA), CERTIFICATE_DESC (CKO_CERTIFICATE),
// PUBLIC_KEY_DESC (CKO_PUBLIC_KEY) or PRIVATE_KEY_DESC (CKO_PRIVATE_KEY).
struct LOADED_OBJECT {
    CK_ULONG deviceRef;
    CK_OBJECT_CLASS objectClass;
    const void *description;
};

// The data-file numbers an application lists (1 to HIGHEST_DATA_FILE_NUMBER).
struct DATA_FILE_SET {
    CK_BYTE bits[(HIGHEST_DATA_FILE_NUMBER + 1 + 7) / 8];
};

// Fills the set from a name list of ListFiles.
void DataFileSetOf(const char *names, DATA_FILE_SET *set);

CK_RV BeginTokenLoad(const char *deviceName);
// Reads the token of the slot (whose deviceName a BeginTokenLoad claimed);
// `files`, when given, receives the data files the file list named.
CK_RV ReadTokenObjects(SLOT_ENTRY *slot, const LOADED_OBJECT **rows, CK_ULONG *count,
                       DATA_FILE_SET *files = nullptr);
// The same for the data files alone, the containers left out.
CK_RV ReadTokenDataObjects(SLOT_ENTRY *slot, const LOADED_OBJECT **rows, CK_ULONG *count,
                           DATA_FILE_SET *files);
CK_RV EndTokenLoad(const char *deviceName);

// Opens container k (from 1) of the application into `*container`. CKR_OK
// with a null container when the application has fewer than k containers;
// when the list cannot be read or the container not opened, the Cryptoki
// code for the device's failure (CKR_DEVICE_ERROR for most) and a null
// container.
CK_RV OpenContainerAt(void *application, CK_ULONG k, void **container);
// The same, for callers to whom any failure means "no container": null then.
void *OpenContainerByIndex(void *application, CK_ULONG k);

// Takes the modulus and the public exponent out of a 268-byte
// RSAPUBLICKEYBLOB, without leading zero bytes. The modulus buffer holds
// min(modulusBits / 8, 256) bytes, the exponent buffer 4.
CK_RV ParseRsaPublicKeyBlob(CK_ULONG modulusBits, const CK_BYTE *blob, CK_BYTE *modulus, CK_ULONG *modulusLen,
                            CK_BYTE *exponent, CK_ULONG *exponentLen);

// The file number n of a data file name "qz_data_<n>", or 0 when the name
// is not one (numbers outside 1 to 255 included).
CK_ULONG DataFileNumber(const char *name);
// "qz_data_<n>" into a buffer of at least 32 bytes.
void DataFileName(CK_ULONG n, char *buffer);

// The application's file names as consecutive zero-terminated strings ended
// by an empty one, in a new heap block the caller releases. On failure the
// Cryptoki code for the device's failure (CKR_DEVICE_ERROR for most), or
// CKR_HOST_MEMORY when the block cannot be allocated.
CK_RV ListFiles(void *application, char **list);
// Whether a name list (zero-terminated names ended by an empty one, as
// ReadDeviceNameList and ListFiles give it) holds the name, compared whole.
bool NameListHolds(const char *list, const char *name);

// A data file read and decoded into a new description, or null.
DATA_OBJECT_DESC *ReadDataFile(void *application, const char *name);

// A data file read and decoded, with the SHA-256 of its bytes in `digest`.
// CKR_OK with a new *description; CKR_DATA_INVALID when the bytes are no
// data object, with *unfinished telling whether they are what an
// interrupted write leaves; CKR_DEVICE_ERROR when the file cannot be read
// (absent included), CKR_HOST_MEMORY (`digest` then undefined).
CK_RV ReadDataFileContents(void *application, const char *name, DATA_OBJECT_DESC **description,
                           bool *unfinished, CK_BYTE digest[kDataFileDigestSize]);
