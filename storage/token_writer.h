// Writing objects to the token: data files, the certificates of containers,
// and the checks that an object's change may be accepted. The writers take
// the slot's device name first, then records: what they write, the copy on
// the token as the object last saw it, and an out-record for what the
// object keeps of what was written (for a certificate, handed to a function
// of the object's before the device is written). They know no object: the
// caller fills its object from the out-record. The records point to values
// the caller owns; no writer keeps a pointer into them after it returns. An
// absent value is a null pointer with length 0.
//
// Every writer opens the token's first application of the slot bound to the
// device name and closes it (and any container it opened) before it returns,
// on every path; the slot's device connection stays with the slot. Every
// device failure is reported as CKR_GENERAL_ERROR; the device library's own
// code is not passed on.
//
// A data object lives in the data file "qz_data_<n>" (n from 1 to 255) and
// carries the deviceRef DeviceRef(DEVICE_REF_DATA_FILE, n). Every file written carries
// the object's identity and generation (storage/data_file_codec.h). The
// token never holds a partly written data file that a load would show, and
// a data object that is rewritten keeps a complete copy on the token at
// every moment: the new contents go to a new file before the old file is
// deleted. A rewrite or a deletion first reads the object's file and goes on
// only while it holds the bytes the object last saw (DATA_FILE_COPY::digest):
// another process may have rewritten the object elsewhere and given its old
// number to another object. Every write first removes the leftovers the
// last load recorded (storage/token_leftovers.h).
#pragma once

#include "base/cryptoki.h"
#include "storage/certificate_attributes.h"
#include "storage/data_file_codec.h"

// A value given to a writer: `length` bytes at `pointer`, {nullptr, 0} when
// absent.
struct BYTE_SPAN {
    const void *pointer;
    CK_ULONG length;
};

// The values of a data object that its file holds.
struct DATA_OBJECT_RECORD {
    BYTE_SPAN label;
    BYTE_SPAN application;
    BYTE_SPAN objectId;
    BYTE_SPAN value;
};

// A data object's file as the object last read or wrote it: its deviceRef
// and the SHA-256 of its bytes.
struct DATA_FILE_COPY {
    CK_ULONG deviceRef;
    CK_BYTE digest[kDataFileDigestSize];
};

// What a data-file writer wrote, for the object to keep: the new file as a
// copy the object has seen, and the identifier of the object's identity that
// the file carries (the same across every rewrite).
struct DATA_FILE_WRITTEN {
    DATA_FILE_COPY copy;
    CK_BYTE identity[sizeof(DATA_FILE_IDENTITY::id)];
};

// Size of the name buffer FindFreeDataFileNumber fills.
#define DATA_FILE_NAME_SIZE 32

// The smallest n from 1 for which the application lists no file
// "qz_data_<n>", and that name. CKR_DEVICE_MEMORY when 1 to 255 are all
// taken (a higher number could not be carried by a deviceRef); the device
// library's code when the file list cannot be read (SAR_MEMORYERR when out
// of memory).
CK_RV FindFreeDataFileNumber(void *application, CK_ULONG *n, char name[DATA_FILE_NAME_SIZE]);

// Writes a new data file holding the record's values, with a new identity,
// and describes it in *written. CKR_OK; CKR_DEVICE_MEMORY when no file
// number is free; CKR_GENERAL_ERROR otherwise (null arguments included). A
// file whose write fails is deleted again. *written is set on CKR_OK only.
CK_RV CreateDataFile(const char *deviceName, const DATA_OBJECT_RECORD *record, DATA_FILE_WRITTEN *written);

// Replaces the data file `seen` names (its deviceRef) by one holding the
// record's values: the new file is written completely under a free number,
// then the old file is deleted and *written names the new file. On any
// failure the old file is left as it was, no new file stays behind, and
// *written is not touched. CKR_OK; CKR_OBJECT_HANDLE_INVALID when the old
// file is gone or holds other bytes than `seen` says (nothing is written);
// CKR_DEVICE_MEMORY when no file number is free for the new contents;
// CKR_GENERAL_ERROR otherwise (also for a deviceRef that names no data file,
// and null arguments).
CK_RV RewriteDataFile(const char *deviceName, const DATA_FILE_COPY *seen, const DATA_OBJECT_RECORD *record,
                      DATA_FILE_WRITTEN *written);

// Deletes the data file `seen` names. CKR_OK when it was deleted (or another
// program deleted it in the meantime); CKR_OBJECT_HANDLE_INVALID when the
// file was gone already or holds other bytes than `seen` says (nothing is
// deleted); else CKR_GENERAL_ERROR (a deviceRef that names no data file, and
// a null `seen`, included).
CK_RV DeleteDataFile(const char *deviceName, const DATA_FILE_COPY *seen);

// A certificate to import: its value, sent to the device unchanged. The
// certificate's other attributes stay in the in-memory object only.
struct CERTIFICATE_RECORD {
    BYTE_SPAN value;
};

// Where a certificate goes, for the object to keep: deviceRef
// DeviceRef(DEVICE_REF_CERTIFICATE, the container's number), and the certificate's key
// identifier (`idLen` bytes of `id`), the CKA_ID the next load gives it (see
// ExtractCertificateAttributes).
struct CERTIFICATE_PLACE {
    CK_ULONG deviceRef;
    CK_BYTE id[KEY_ID_LENGTH];
    CK_ULONG idLen;
};

// Takes the place into the object the certificate is stored for (`object`,
// as given to StoreCertificate). CKR_OK, or the code that stops the import.
typedef CK_RV (*KEEP_CERTIFICATE_PLACE)(void *object, const CERTIFICATE_PLACE *place);

// Imports the certificate as the signing certificate of a container, in
// place of what that use held: of the first container (in the device's
// order) whose signing public key is the certificate's key, else of
// container 1 when container 1 holds no key pair and no certificate. Once the container is chosen, and
// before the device is written, keep(object, &place) hands the object its
// place; the import follows only when keep answers CKR_OK, so that nothing
// can fail after the import (keep's code is returned otherwise, with nothing
// written).
// CKR_OK; CKR_ATTRIBUTE_VALUE_INVALID, with nothing written and keep not
// called, for a value that is not an X.509 certificate of an RSA key or of an
// SM2 key (one of an EC key on another curve included), or one that certifies
// no container's key while container 1 is not empty or the token has no
// container; CKR_GENERAL_ERROR when a device call fails (a container that
// cannot be read is not written either), and for null arguments.
CK_RV StoreCertificate(const char *deviceName, const CERTIFICATE_RECORD *certificate,
                       KEEP_CERTIFICATE_PLACE keep, void *object);

// CKR_OK exactly when deviceRef names a certificate, public key or private
// key of a container respectively; else CKR_GENERAL_ERROR.
CK_RV CheckCertificateRef(CK_ULONG deviceRef);
CK_RV CheckPublicKeyRef(CK_ULONG deviceRef);
CK_RV CheckPrivateKeyRef(CK_ULONG deviceRef);
