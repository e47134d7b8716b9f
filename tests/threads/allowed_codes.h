// The answers each Cryptoki call of the stress run may give, by the state
// the call can meet. Every worker holds only handles the library gave it
// since its last initialization, uses its own objects and sessions, and
// shares with the others only the slots' login (Cryptoki's login belongs to
// the slot, not to the session) and the library's initialization. So:
// - CKR_OK, and the codes of `always`, in any state;
// - CKR_CRYPTOKI_NOT_INITIALIZED only while a C_Finalize may have run (the
//   caller decides that from the run's counters);
// - the codes of `afterLogout` only when another thread's C_Logout of the
//   slot may have come after this thread's login (the caller decides).
// Anything else (CKR_GENERAL_ERROR, CKR_DEVICE_ERROR, a stale handle's
// CKR_SESSION_HANDLE_INVALID, a raw device code) is a fault.
#pragma once

#include <vector>

#include "base/cryptoki.h"

enum STRESS_CALL {
    CALL_GET_INFO,
    CALL_GET_SLOT_LIST,
    CALL_GET_SLOT_INFO,
    CALL_GET_MECHANISM_INFO,
    CALL_GET_TOKEN_INFO,
    CALL_OPEN_SESSION,
    CALL_CLOSE_SESSION,
    CALL_GET_SESSION_INFO,
    CALL_LOGIN,
    CALL_LOGOUT,
    CALL_FIND_OBJECTS_INIT,
    CALL_FIND_OBJECTS,
    CALL_FIND_OBJECTS_FINAL,
    CALL_GET_ATTRIBUTE_VALUE,
    CALL_CREATE_OBJECT,
    CALL_DESTROY_OBJECT,
    CALL_SIGN_INIT,
    CALL_SIGN,
    CALL_SIGN_UPDATE,
    CALL_SIGN_FINAL,
    CALL_DIGEST_INIT,
    CALL_DIGEST,
    CALL_DIGEST_UPDATE,
    CALL_DIGEST_FINAL,
    CALL_ENCRYPT_INIT,
    CALL_ENCRYPT,
    CALL_DECRYPT_INIT,
    CALL_DECRYPT,
    CALL_GENERATE_RANDOM,
    CALL_FINALIZE,
    CALL_INITIALIZE,
};

struct ALLOWED_CODES {
    STRESS_CALL call;
    const char *name;
    std::vector<CK_RV> always;
    std::vector<CK_RV> afterLogout;
};

// The row of a call.
const ALLOWED_CODES &AllowedCodes(STRESS_CALL call);

// Whether a code is in the list.
bool Holds(const std::vector<CK_RV> &codes, CK_RV rv);
