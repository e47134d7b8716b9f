#include "allowed_codes.h"

#include <cstdio>
#include <cstdlib>

namespace {

// One row per call, in the order of STRESS_CALL. A session's signing key is
// a private object: once another thread has logged the slot out, the key's
// handle is not the session's to use (CKR_OBJECT_HANDLE_INVALID or
// CKR_KEY_HANDLE_INVALID, or the login is reported missing), and a signing
// operation already begun may end for want of the login. Login of a slot
// another thread has logged in may say so; logout of a slot another thread
// has logged out may say that. Nothing else of the run may fail.
const ALLOWED_CODES kAllowedCodes[] = {
    {CALL_GET_INFO, "C_GetInfo", {}, {}},
    {CALL_GET_SLOT_LIST, "C_GetSlotList", {}, {}},
    {CALL_GET_SLOT_INFO, "C_GetSlotInfo", {}, {}},
    {CALL_GET_MECHANISM_INFO, "C_GetMechanismInfo", {}, {}},
    {CALL_GET_TOKEN_INFO, "C_GetTokenInfo", {}, {}},
    {CALL_OPEN_SESSION, "C_OpenSession", {}, {}},
    {CALL_CLOSE_SESSION, "C_CloseSession", {}, {}},
    {CALL_GET_SESSION_INFO, "C_GetSessionInfo", {}, {}},
    {CALL_LOGIN, "C_Login", {CKR_USER_ALREADY_LOGGED_IN}, {}},
    {CALL_LOGOUT, "C_Logout", {CKR_USER_NOT_LOGGED_IN}, {}},
    {CALL_FIND_OBJECTS_INIT, "C_FindObjectsInit", {}, {}},
    {CALL_FIND_OBJECTS, "C_FindObjects", {}, {}},
    {CALL_FIND_OBJECTS_FINAL, "C_FindObjectsFinal", {}, {}},
    {CALL_GET_ATTRIBUTE_VALUE, "C_GetAttributeValue", {}, {}},
    {CALL_CREATE_OBJECT, "C_CreateObject", {}, {}},
    {CALL_DESTROY_OBJECT, "C_DestroyObject", {}, {}},
    {CALL_SIGN_INIT,
     "C_SignInit",
     {},
     {CKR_OBJECT_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID, CKR_USER_NOT_LOGGED_IN}},
    {CALL_SIGN, "C_Sign", {}, {CKR_USER_NOT_LOGGED_IN}},
    {CALL_SIGN_UPDATE, "C_SignUpdate", {}, {CKR_USER_NOT_LOGGED_IN}},
    {CALL_SIGN_FINAL, "C_SignFinal", {}, {CKR_USER_NOT_LOGGED_IN}},
    {CALL_DIGEST_INIT, "C_DigestInit", {}, {}},
    {CALL_DIGEST, "C_Digest", {}, {}},
    {CALL_DIGEST_UPDATE, "C_DigestUpdate", {}, {}},
    {CALL_DIGEST_FINAL, "C_DigestFinal", {}, {}},
    {CALL_ENCRYPT_INIT, "C_EncryptInit", {}, {}},
    {CALL_ENCRYPT, "C_Encrypt", {}, {}},
    {CALL_DECRYPT_INIT, "C_DecryptInit", {}, {}},
    {CALL_DECRYPT, "C_Decrypt", {}, {}},
    {CALL_GENERATE_RANDOM, "C_GenerateRandom", {}, {}},
    {CALL_FINALIZE, "C_Finalize", {}, {}},
    {CALL_INITIALIZE, "C_Initialize", {}, {}},
};

}  // namespace

const ALLOWED_CODES &AllowedCodes(STRESS_CALL call) {
    const ALLOWED_CODES &row = kAllowedCodes[call];
    if (row.call != call) {
        fprintf(stderr, "allowed_codes: the table is out of order at %d\n", static_cast<int>(call));
        abort();
    }
    return row;
}

bool Holds(const std::vector<CK_RV> &codes, CK_RV rv) {
    for (CK_RV code : codes)
        if (code == rv) return true;
    return false;
}
