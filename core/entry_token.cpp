// The token information, login and PIN entry points. A null PIN pointer
// with a non-zero length is refused with CKR_ARGUMENTS_BAD before anything
// reads it; no PIN and no PIN length is ever traced.
#include "core/entry.h"
#include "sessions/session_table.h"
#include "sessions/token_login.h"

// Reports on a token and passes login, logout and PIN changes to the session code. Token
// information is asked for by slot, while the login and PIN calls act through a session and hold
// that session's lock. This layer checks pointers only; whether the user type, the PIN or the
// login state is acceptable is left to the functions it calls.
QZ_ENTRY_POINT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_GetTokenInfo() begin.\nslotID: %lu\n", static_cast<unsigned long>(slotID));
    CK_RV rv = CheckEntry(pInfo == nullptr);
    if (rv == CKR_OK) rv = GetTokenInfo(slotID, pInfo);
    return EndEntry("C_GetTokenInfo", rv);
}

QZ_ENTRY_POINT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                             CK_ULONG ulPinLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Login() begin.\nhSession: %lu  userType %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(userType));
    // A null pPin with length 0 passes. PKCS #11 uses that form for tokens that take the PIN by
    // their own means, and Login decides what to make of it.
    CK_RV rv = CheckEntry(MissingBuffer(pPin, ulPinLen));
    if (rv == CKR_OK) rv = Login(hSession, userType, pPin, ulPinLen);
    return EndEntry("C_Login", rv);
}

QZ_ENTRY_POINT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Logout() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = Logout(hSession);
    return EndEntry("C_Logout", rv);
}

QZ_ENTRY_POINT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                              CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SetPIN() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    // Each PIN is checked with its own length, and one bad pair is enough: a good old PIN with a
    // null pNewPin and ulNewLen 6 is refused, and SetPIN is not called.
    CK_RV rv = CheckEntry(MissingBuffer(pOldPin, ulOldLen) || MissingBuffer(pNewPin, ulNewLen));
    if (rv == CKR_OK) rv = SetPIN(hSession, pOldPin, ulOldLen, pNewPin, ulNewLen);
    return EndEntry("C_SetPIN", rv);
}

// Takes no old PIN, unlike C_SetPIN: in PKCS #11 this is how the security officer sets the user's
// PIN.
QZ_ENTRY_POINT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_InitPIN() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(MissingBuffer(pPin, ulPinLen));
    if (rv == CKR_OK) rv = InitPIN(hSession, pPin, ulPinLen);
    return EndEntry("C_InitPIN", rv);
}
