// The writers of data files and certificates are not built yet: creating a
// data object or an X.509 certificate, and changing a data object, answer
// CKR_FUNCTION_NOT_SUPPORTED; destroying an object leaves its copy on the
// token.
#include "storage/token_writer.h"

CK_RV CreateDataFile(const char *, OBJECT_ENTRY *, const void *, CK_ULONG, const void *, CK_ULONG,
                     const void *, CK_ULONG, const void *, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV RewriteDataFile(const char *, CK_ULONG, const void *, CK_ULONG, const void *, CK_ULONG, const void *,
                      CK_ULONG, const void *, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV StoreCertificate(const char *, OBJECT_ENTRY *, const void *, CK_ULONG, const void *, CK_ULONG,
                       const void *, CK_ULONG, const void *, CK_ULONG, const void *, CK_ULONG, const void *,
                       CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV RemoveDeviceCopy(const char *, CK_ULONG) {
    return CKR_OK;
}
