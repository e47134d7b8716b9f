// Loading a PKCS#11 module by path and the look-ups every mode shares:
// the slot, the user PIN, the signing key, a mechanism's support.
#pragma once

#include <string>

#include "base/cryptoki.h"
#include "options.h"

struct MODULE {
    void *library;
    CK_FUNCTION_LIST_PTR p11;
};

// dlopen + C_GetFunctionList; exits with a message when either fails.
MODULE LoadModule(const std::string &path);

// The first slot whose token has the label (any token for an empty one).
CK_RV FindSlot(CK_FUNCTION_LIST_PTR p11, const std::string &label, CK_SLOT_ID *slot);
// The slot options select: the given ID, the first slot whose token has the
// first label given, else the first slot with a token.
CK_RV SelectSlot(CK_FUNCTION_LIST_PTR p11, const OPTIONS &options, CK_SLOT_ID *slot);

// A read-write session on the slot with the user logged in (a login already
// in force for the token counts).
CK_RV OpenUserSession(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, const std::string &pin,
                      CK_SESSION_HANDLE *session);

// The first line of the PIN file; exits when it cannot be read.
std::string ReadPin(const std::string &path);

// The private key with the options' label or ID.
CK_RV FindPrivateKey(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, const OPTIONS &options,
                     CK_OBJECT_HANDLE *key);

// Whether the slot's token offers `mechanism` for `flag` (CKF_SIGN, ...).
bool HasMechanism(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism, CK_FLAGS flag);

// Searches with `search` and counts what it finds, in calls of 64 handles.
CK_RV FindAll(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count,
              CK_ULONG *found, const char **failedCall);

[[noreturn]] void Fail(const char *what, CK_RV rv);
