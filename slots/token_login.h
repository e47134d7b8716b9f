// A slot's token: its description from the device, PIN login and logout,
// and PIN change. The module keeps no PIN and no login flag: a login is a
// PIN verification on the device followed by a change of the states of all
// the slot's sessions. PINs are copied only into local buffers, wiped
// before every return.
#pragma once

#include "base/cryptoki.h"

#define MAX_PIN_LENGTH 16

// The cores of the token entry points.
CK_RV GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
CK_RV Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
CK_RV Logout(CK_SESSION_HANDLE hSession);
CK_RV SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
             CK_ULONG ulNewLen);
