// Writing objects to the token: data files, the certificates of containers,
// and the checks that an object's change may be accepted. The writers take
// the slot's device name first; an absent attribute is a null pointer with
// length 0.
//
// Every writer opens the token's first application of the slot bound to the
// device name and closes it (and any container it opened) before it returns,
// on every path; the slot's device connection stays with the slot. Every
// device failure is reported as CKR_GENERAL_ERROR; the device library's own
// code is not passed on.
//
// A data object lives in the data file "qz_data_<n>" (n from 1 to 255) and
// carries the deviceRef DEVICE_REF_DATA_FILE + n. Every file written carries
// the object's identity and generation (storage/data_file_codec.h). The
// token never holds a partly written data file that a load would show, and
// a data object that is rewritten keeps a complete copy on the token at
// every moment: the new contents go to a new file before the old file is
// deleted. A rewrite or a deletion first reads the object's file and goes on
// only while it holds the bytes the entry last saw (entry->copyDigest):
// another process may have rewritten the object elsewhere and given its old
// number to another object. Every write first removes the leftovers the
// last load recorded (storage/token_leftovers.h).
#pragma once

#include "base/cryptoki.h"

struct OBJECT_ENTRY;

// Size of the name buffer FindFreeDataFileNumber fills.
#define DATA_FILE_NAME_SIZE 32

// The smallest n from 1 for which the application lists no file
// "qz_data_<n>", and that name. CKR_DEVICE_MEMORY when 1 to 255 are all
// taken (a higher number could not be carried by a deviceRef); the device
// library's code when the file list cannot be read (SAR_MEMORYERR when out
// of memory).
CK_RV FindFreeDataFileNumber(void *application, CK_ULONG *n, char name[DATA_FILE_NAME_SIZE]);

// Writes a new data file holding the four values, with a new identity, and
// sets entry->deviceRef and entry->copyDigest to it. CKR_OK; CKR_DEVICE_MEMORY when no file number is free;
// CKR_GENERAL_ERROR otherwise. A file whose write fails is deleted again.
CK_RV CreateDataFile(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                     const void *application, CK_ULONG applicationLen, const void *objectId,
                     CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen);

// Replaces the data file of the entry (its deviceRef) by one holding the four
// values: the new file is written completely under a free number, then the
// old file is deleted and entry->deviceRef names the new file. On any failure
// the old file is left as it was, no new file stays behind, and deviceRef is
// unchanged. CKR_OK; CKR_OBJECT_HANDLE_INVALID when the old file is gone or
// holds other bytes than the entry last saw (nothing is written);
// CKR_DEVICE_MEMORY when no file number is free for the new contents;
// CKR_GENERAL_ERROR otherwise (also for an entry whose deviceRef names no
// data file).
CK_RV RewriteDataFile(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                      const void *application, CK_ULONG applicationLen, const void *objectId,
                      CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen);

// Deletes the entry's data file. CKR_OK when it was deleted (or another
// program deleted it in the meantime); CKR_OBJECT_HANDLE_INVALID when the
// file was gone already or holds other bytes than the entry last saw
// (nothing is deleted); else CKR_GENERAL_ERROR (an entry whose deviceRef
// names no data file included).
CK_RV DeleteDataFile(const char *deviceName, const OBJECT_ENTRY *entry);

// Imports the certificate (`value`, sent unchanged) as the signing
// certificate of a container, in place of what that use held: of the
// container (1 or 2) whose signing public key is the certificate's key, else
// of container 1 when container 1 holds no key pair and no certificate.
// entry->deviceRef becomes DEVICE_REF_CERTIFICATE + that container's number
// and the entry's CKA_ID the certificate's key identifier (the one the next
// load gives it, see ExtractCertificateAttributes). The other values stay in
// the in-memory object only.
// CKR_OK; CKR_ATTRIBUTE_VALUE_INVALID, with nothing written, for a value
// that is not an X.509 certificate of an RSA key, or a certificate that
// certifies no container's key while container 1 is not empty;
// CKR_GENERAL_ERROR when the token has no container 1 or a device call
// fails (a container that cannot be read is not written either).
CK_RV StoreCertificate(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                       const void *subject, CK_ULONG subjectLen, const void *id, CK_ULONG idLen,
                       const void *issuer, CK_ULONG issuerLen, const void *serialNumber,
                       CK_ULONG serialNumberLen, const void *value, CK_ULONG valueLen);

// CKR_OK exactly when deviceRef names a certificate, public key or private
// key of a container respectively; else CKR_GENERAL_ERROR.
CK_RV CheckCertificateRef(CK_ULONG deviceRef);
CK_RV CheckPublicKeyRef(CK_ULONG deviceRef);
CK_RV CheckPrivateKeyRef(CK_ULONG deviceRef);
