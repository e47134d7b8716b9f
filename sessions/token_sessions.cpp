#include "sessions/token_sessions.h"

#include "device/device_calls.h"
#include "sessions/session_table.h"
#include "slots/token_access.h"

namespace {

// Ends the slot's login on the device once its last session has closed.
void ClearLoginAfterLastSession(CK_SLOT_ID slotID) {
    SLOT_ENTRY *slot = FindSlot(slotID);
    if (slot != nullptr && slot->login.sessionCount == 0) ClearTokenLogin(slot);
}

}  // namespace

CK_RV OpenTokenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                       CK_SESSION_HANDLE_PTR phSession) {
    SLOT_ENTRY *slot = FindSlot(slotID);
    // A new session joins the slot's login. When the slot holds no
    // connection to check (a failed call closed it), one is made first: a
    // new connection compares the token's serial number with the binding's.
    if (slot != nullptr && slot->deviceConnection == nullptr && slot->login.kind != LOGIN_NONE)
        (void)SlotDeviceConnection(slot);
    RenewGoneBinding(slot);
    return OpenSession(slotID, flags, pApplication, Notify, phSession);
}

CK_RV CloseTokenSession(CK_SESSION_HANDLE hSession) {
    const SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    CK_SLOT_ID slotID = session->slotID;
    CK_RV rv = CloseSession(hSession);
    if (rv == CKR_OK) ClearLoginAfterLastSession(slotID);
    return rv;
}

CK_RV CloseAllTokenSessions(CK_SLOT_ID slotID) {
    if (FindSlot(slotID) == nullptr) return CKR_SLOT_ID_INVALID;
    CK_RV rv = CloseAllSessions(slotID);
    if (rv == CKR_OK) ClearLoginAfterLastSession(slotID);
    return rv;
}

void ClearTokenLogin(SLOT_ENTRY *slot) {
    if (slot == nullptr || !slot->login.pinVerified) return;
    // A device library without SKF_ClearSecureState: the connection the PIN
    // was verified through ends, which is all that can be asked of it; the
    // device keeps the PIN verified if it holds it beyond a connection.
    if (!device::Resolved(&DEVICE_FUNCTIONS::SKF_ClearSecureState)) {
        CloseSlotConnection(slot);
        slot->login.pinVerified = false;
        return;
    }
    HAPPLICATION application = OpenTokenApplication(slot);
    if (application == nullptr) return;
    ULONG result = device::SKF_ClearSecureState(application);
    device::SKF_CloseApplication(application);
    if (!device::DeviceFailed(result)) slot->login.pinVerified = false;
}

void EndTokenSessions(SLOT_ENTRY *slot) {
    CloseAllSessions(slot->slotID);
    ClearTokenLogin(slot);
    slot->login.pinVerified = false;
}
