// A slot's token: its description from the device, PIN login and logout,
// PIN change and the user PIN's initialisation by the security officer. The
// module keeps no login flag: a login is a PIN verification on the device
// followed by a change of the states of all the slot's sessions, and a
// logout changes the states back and clears the device's secure state
// (ClearTokenLogin in sessions/token_sessions.h), as the close of the slot's
// last session, C_Finalize and the token's removal do. PINs are
// copied into local buffers, wiped before every return; the one PIN kept
// longer is the security officer's while the SO is logged in (SO_PIN_COPY in
// slots/slot_login.h), for C_InitPIN.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"

// The cores of the token entry points.
// The token's description: the device's, with the PIN status flags its
// retry counts give (PinStatusFlags in slots/slot_login.h); a device that
// cannot tell a PIN's counts adds no flag for it.
CK_RV GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
// A login the slot's login allows (CheckLoginAllowed in slots/slot_login.h)
// is verified on the device; a PIN the device has locked, or refuses with
// no retry left: CKR_PIN_LOCKED, any other refusal CKR_PIN_INCORRECT.
CK_RV Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
// Ends the slot's login; nobody logged in: CKR_USER_NOT_LOGGED_IN.
CK_RV Logout(CK_SESSION_HANDLE hSession);
// Changes the PIN the session's state names, in a read-write session only
// (CKR_SESSION_READ_ONLY before the device sees a PIN); an old PIN the
// device has locked: CKR_PIN_LOCKED, as for C_Login.
CK_RV SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
             CK_ULONG ulNewLen);
// Sets a new user PIN with the device's unblock function and the security
// officer's PIN kept since the SO's login. Only in a read-write session
// (CKR_SESSION_READ_ONLY) of the security officer (CKR_USER_NOT_LOGGED_IN,
// also when no copy of the SO PIN is kept); a PIN length outside the
// token's range: CKR_PIN_LEN_RANGE. A device that cannot be reached or
// refuses: CKR_GENERAL_ERROR, as C_SetPIN and C_Login answer a device they
// cannot reach; a refused SO PIN is forgotten, so that it is never tried
// again on the device. A device library without SKF_UnblockPIN:
// CKR_FUNCTION_NOT_SUPPORTED for a known session.
CK_RV InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
