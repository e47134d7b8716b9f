// Who is logged in on a slot, and the rules of logins: one record per slot,
// the one owner of the login its sessions share. The login lasts while the
// slot has a session; the states of the slot's sessions follow from it
// (LoginSessionState); the security officer's PIN is kept here while the SO
// is logged in; and whether a PIN is verified on the device through the
// slot's binding is noted here for the logout's end on the device.
#pragma once

#include "base/cryptoki.h"

#define MIN_PIN_LENGTH 1
#define MAX_PIN_LENGTH 16

enum LOGIN_KIND {
    LOGIN_NONE,
    LOGIN_USER,
    LOGIN_SECURITY_OFFICER,
};

// The security officer's PIN while the security officer is logged in on the
// slot: C_InitPIN gives it to the device to set a new user PIN. Copied at
// the SO's login (and PIN change), wiped at logout, when the slot's last
// session closes (C_CloseSession, C_CloseAllSessions, C_Finalize) and when
// the slot is unbound. Never traced or logged.
struct SO_PIN_COPY {
    char text[MAX_PIN_LENGTH + 1];  // ended by a zero byte, as the device takes it
    bool held;
};

struct SLOT_LOGIN {
    LOGIN_KIND kind;
    // How many sessions of the slot are open: the login ends with the last.
    CK_ULONG sessionCount;
    SO_PIN_COPY soPin;
    // Whether a PIN has been verified on the device through the slot's
    // binding since the device's secure state was last cleared
    // (ClearTokenLogin in sessions/token_sessions.h).
    bool pinVerified;
};

struct SLOT_ENTRY;

// The state of a session with these flags under the login kind;
// CKR_SESSION_READ_WRITE_SO_EXISTS for a read-only session under a security
// officer.
CK_RV LoginSessionState(LOGIN_KIND kind, CK_FLAGS flags, CK_STATE *state);

// Whether a login of `userType` may be tried on the device while the slot's
// login is `current`, checked in this order: the same user type logged in
// already (CKR_USER_ALREADY_LOGGED_IN), the other one logged in
// (CKR_USER_ANOTHER_ALREADY_LOGGED_IN), an SO login while a read-only
// session of the slot is open (CKR_SESSION_READ_ONLY_EXISTS). Each is
// refused before the device sees the PIN, so that it uses up no retry;
// CKR_OK otherwise (a user type that is neither CKU_SO nor CKU_USER is
// checked with the PIN).
CK_RV CheckLoginAllowed(LOGIN_KIND current, CK_USER_TYPE userType, bool readOnlySessionOpen);

// Whether the slot's login may end: CKR_USER_NOT_LOGGED_IN when nobody is
// logged in.
CK_RV CheckLogoutAllowed(LOGIN_KIND current);

// The token-information flags of one PIN (CKU_USER: the CKF_USER_PIN_
// flags, CKU_SO: the CKF_SO_PIN_ ones) from its retry counts on the device:
// COUNT_LOW when fewer retries are left than the maximum (a wrong try since
// the last right one), FINAL_TRY when one is left, LOCKED when none is.
CK_FLAGS PinStatusFlags(CK_USER_TYPE userType, CK_ULONG maxRetries, CK_ULONG retriesLeft);

// The login kind of a user type the device verified a PIN for.
LOGIN_KIND LoginKindOf(CK_USER_TYPE userType);

// A verified login: every session of the slot takes it; the security
// officer's PIN is kept for C_InitPIN, any other login forgets it.
void BeginLogin(SLOT_ENTRY *slot, LOGIN_KIND kind, const CK_UTF8CHAR *pin, CK_ULONG length);
// The login's end (C_Logout, the last session's close, the binding's end):
// no kind, no SO PIN.
void EndLogin(SLOT_ENTRY *slot);

// Whether the slot's security officer is logged in with the SO PIN kept,
// as C_InitPIN needs.
bool SoPinHeld(const SLOT_ENTRY *slot);

// The count of the slot's open sessions, kept by the session table; the
// close of the last one ends the login.
void NoteSessionOpened(SLOT_ENTRY *slot);
void NoteSessionClosed(SLOT_ENTRY *slot);

// Keeps a copy of the security officer's PIN (at most MAX_PIN_LENGTH
// bytes) in the slot's record, in place of any earlier one.
void KeepSoPin(SLOT_ENTRY *slot, const CK_UTF8CHAR *pin, CK_ULONG length);
// Wipes the slot's copy of the security officer's PIN; null is accepted.
void ForgetSoPin(SLOT_ENTRY *slot);

// Forgets every login (at C_Initialize, when nothing is held).
void ResetLogin(SLOT_LOGIN *login);
