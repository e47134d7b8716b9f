// Where sessions meet the token's device: opening a session first makes
// sure that the slot's binding still holds its token, and the login the
// slot's sessions share ends on the device too. The session table
// (sessions/session_table.h) keeps the sessions and their states and makes
// no device call; the functions here add what needs the device.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"

// The core of C_OpenSession. A slot whose kept connection shows that its
// token has gone (pulled out and plugged in again, or another token under
// the same device name) gets a new binding first (RenewGoneBinding): the
// old binding's sessions, login and objects end, and the new session is
// the first of the new binding. A slot with a login but no kept connection
// connects first, so that the login is never joined on another token. Then
// as OpenSession.
CK_RV OpenTokenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                       CK_SESSION_HANDLE_PTR phSession);

// The cores of C_CloseSession and C_CloseAllSessions: as CloseSession and
// CloseAllSessions, and when the slot has no session left, its login ends
// on the device as well (ClearTokenLogin). A slot ID that names no slot:
// CKR_SLOT_ID_INVALID.
CK_RV CloseTokenSession(CK_SESSION_HANDLE hSession);
CK_RV CloseAllTokenSessions(CK_SLOT_ID slotID);

// When a PIN was verified on the device through the slot's binding, clears
// the device's secure state (SKF_ClearSecureState on the token's
// application, opened with OpenTokenApplication and closed again), so that
// no other program using the device library signs with the login after the
// module let it go. Nothing is asked of a device when no PIN was verified.
// A device that cannot be reached or refuses changes nothing for the
// caller; the next logout, last close or C_Finalize tries again. A device
// library without SKF_ClearSecureState: the slot's device connection is
// closed instead (a device that ties the verified PIN to the connection
// forgets it), and nothing is tried again.
void ClearTokenLogin(SLOT_ENTRY *slot);

// The end of a binding (slots/slot_registry.cpp): every session of the
// slot ends as C_CloseSession ends it (its search and its operations'
// device state released), the slot's login with them, and the device's
// secure state is cleared when the device can still be reached. Whatever
// the device answers, the binding keeps no verified PIN.
void EndTokenSessions(SLOT_ENTRY *slot);
