// The SM1 secret-key table is not built yet: creating an SM1 key answers
// CKR_FUNCTION_NOT_SUPPORTED.
#include "mechanisms/secret_key_table.h"

CK_RV AddSecretKey(const char *, OBJECT_ENTRY *, const CK_BYTE *) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
