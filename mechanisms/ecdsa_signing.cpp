/*
 * Refuses each ECDSA signing request at its start, whatever its arguments.
 */
#include "mechanisms/ecdsa_signing.h"

CK_RV EcdsaSignInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_OBJECT_HANDLE) {
    (void)session;
    (void)deviceName;
    return CKR_FUNCTION_NOT_SUPPORTED;
}
