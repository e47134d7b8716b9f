// ECDSA signing: the mechanism is listed, but the module makes no ECDSA
// signature, so no signing operation starts (CKR_FUNCTION_NOT_SUPPORTED).
#pragma once

#include "mechanisms/mechanism_table.h"

CK_RV EcdsaSignInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
