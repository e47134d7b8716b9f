// Writing objects to the token: data files, the certificate of container 1,
// and the checks that an object's change may be accepted. The writers take
// the slot's device name first; an absent attribute is a null pointer with
// length 0.
#pragma once

#include "core/cryptoki.h"

struct OBJECT_ENTRY;

CK_RV CreateDataFile(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                     const void *application, CK_ULONG applicationLen, const void *objectId,
                     CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen);
CK_RV RewriteDataFile(const char *deviceName, CK_ULONG deviceRef, const void *label, CK_ULONG labelLen,
                      const void *application, CK_ULONG applicationLen, const void *objectId,
                      CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen);
CK_RV StoreCertificate(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                       const void *subject, CK_ULONG subjectLen, const void *id, CK_ULONG idLen,
                       const void *issuer, CK_ULONG issuerLen, const void *serialNumber,
                       CK_ULONG serialNumberLen, const void *value, CK_ULONG valueLen);

// CKR_OK exactly when deviceRef names a certificate, public key or private
// key of a container respectively; else CKR_GENERAL_ERROR.
CK_RV CheckCertificateRef(CK_ULONG deviceRef);
CK_RV CheckPublicKeyRef(CK_ULONG deviceRef);
CK_RV CheckPrivateKeyRef(CK_ULONG deviceRef);

// Removes the copy of an object that leaves the store: deletes its data file
// or releases its secret-key row; does nothing for any other kind.
CK_RV RemoveDeviceCopy(const char *deviceName, CK_ULONG deviceRef);
