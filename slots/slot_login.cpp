/*
 * Decides what a slot's login allows and keeps its record: the login kind, the session count and
 * the security officer's PIN copy. Login asks CheckLoginAllowed, has the device verify the PIN and
 * then calls BeginLogin; EndLogin undoes that at a logout or when the last session closes. None of
 * this calls the device.
 */
#include "slots/slot_login.h"

#include <string.h>

#include "base/memory.h"
#include "slots/slot_registry.h"

CK_RV LoginSessionState(LOGIN_KIND kind, CK_FLAGS flags, CK_STATE *state) {
    bool readWrite = (flags & CKF_RW_SESSION) != 0;
    switch (kind) {
        case LOGIN_USER:
            *state = readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
            return CKR_OK;
        case LOGIN_SECURITY_OFFICER:
            // *state stays unwritten here, so a caller needs a value of its own to fall back on,
            // as SessionState has.
            if (!readWrite) return CKR_SESSION_READ_WRITE_SO_EXISTS;
            *state = CKS_RW_SO_FUNCTIONS;
            return CKR_OK;
        case LOGIN_NONE:
            break;
    }
    *state = readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    return CKR_OK;
}

CK_RV CheckLoginAllowed(LOGIN_KIND current, CK_USER_TYPE userType, bool readOnlySessionOpen) {
    // Other user types pass, because LoginKindOf would take them for a user; VerifyTokenPin then
    // refuses them with CKR_USER_TYPE_INVALID.
    if (userType != CKU_SO && userType != CKU_USER) return CKR_OK;
    if (current == LoginKindOf(userType)) return CKR_USER_ALREADY_LOGGED_IN;
    if (current != LOGIN_NONE) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (userType == CKU_SO && readOnlySessionOpen) return CKR_SESSION_READ_ONLY_EXISTS;
    return CKR_OK;
}

CK_RV CheckLogoutAllowed(LOGIN_KIND current) {
    return current == LOGIN_NONE ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

CK_FLAGS PinStatusFlags(CK_USER_TYPE userType, CK_ULONG maxRetries, CK_ULONG retriesLeft) {
    const bool so = userType == CKU_SO;
    CK_FLAGS flags = 0;
    // The flags add up: of 10 tries, 1 left gives count low and final try, 0 left gives count low
    // and locked.
    if (retriesLeft < maxRetries) flags |= so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
    if (retriesLeft == 1) flags |= so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
    if (retriesLeft == 0) flags |= so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED;
    return flags;
}

LOGIN_KIND LoginKindOf(CK_USER_TYPE userType) {
    return userType == CKU_SO ? LOGIN_SECURITY_OFFICER : LOGIN_USER;
}

void BeginLogin(SLOT_ENTRY *slot, LOGIN_KIND kind, const CK_UTF8CHAR *pin, CK_ULONG length) {
    if (slot->login.sessionCount != 0) slot->login.kind = kind;
    if (kind == LOGIN_SECURITY_OFFICER)
        KeepSoPin(slot, pin, length);
    else
        ForgetSoPin(slot);
}

void EndLogin(SLOT_ENTRY *slot) {
    // pinVerified stays as it is, since ClearTokenLogin, called after this, does nothing once it
    // is false.
    slot->login.kind = LOGIN_NONE;
    ForgetSoPin(slot);
}

bool SoPinHeld(const SLOT_ENTRY *slot) {
    return slot->login.kind == LOGIN_SECURITY_OFFICER && slot->login.soPin.held;
}

void NoteSessionOpened(SLOT_ENTRY *slot) {
    slot->login.sessionCount++;
}

void NoteSessionClosed(SLOT_ENTRY *slot) {
    // With two sessions open, the first close leaves 1 and returns, and the second reaches 0 and
    // ends the login. A count already at 0 is not decremented.
    if (slot->login.sessionCount != 0 && --slot->login.sessionCount != 0) return;
    EndLogin(slot);
}

void KeepSoPin(SLOT_ENTRY *slot, const CK_UTF8CHAR *pin, CK_ULONG length) {
    if (slot == nullptr) return;
    // Wiping first keeps the tail of a longer old PIN from following a shorter new one, and leaves
    // none held when the new one is refused below.
    ForgetSoPin(slot);
    if (length > MAX_PIN_LENGTH || (pin == nullptr && length != 0)) return;
    if (length != 0) memcpy(slot->login.soPin.text, pin, length);
    slot->login.soPin.held = true;
}

void ForgetSoPin(SLOT_ENTRY *slot) {
    if (slot == nullptr) return;
    WipeBlock(slot->login.soPin.text, sizeof slot->login.soPin.text);
    slot->login.soPin.held = false;
}

void ResetLogin(SLOT_LOGIN *login) {
    login->kind = LOGIN_NONE;
    login->sessionCount = 0;
    WipeBlock(login->soPin.text, sizeof login->soPin.text);
    login->soPin.held = false;
    login->pinVerified = false;
}
