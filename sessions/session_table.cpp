#include "sessions/session_table.h"

#include <string.h>

#include "base/handle_table.h"
#include "base/memory.h"
#include "base/table_locks.h"
#include "slots/slot_registry.h"
#include "slots/token_locks.h"

namespace {

// One list per slot, changed and walked under the slot's token lock; the
// last entry holds the sessions of any other slot ID (none are opened).
SESSION_ENTRY *sessionLists[SLOT_COUNT + 1] = {};
// Shared by the slots: read and changed under its table lock.
HANDLE_TABLE sessionHandles;

SESSION_ENTRY **SessionList(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT ? &sessionLists[slotID - 1] : &sessionLists[SLOT_COUNT];
}

}  // namespace

SESSION_ENTRY *FirstSession(CK_SLOT_ID slotID) {
    return *SessionList(slotID);
}

SESSION_ENTRY *FindSession(CK_SESSION_HANDLE handle) {
    TABLE_LOCK lock(TABLE_LOCK_SESSION_HANDLES, TABLE_READ);
    auto *session = static_cast<SESSION_ENTRY *>(HandleRecord(&sessionHandles, handle));
    return session != nullptr && HoldsToken(session->slotID) ? session : nullptr;
}

CK_SLOT_ID SessionSlotID(CK_SESSION_HANDLE handle) {
    TABLE_LOCK lock(TABLE_LOCK_SESSION_HANDLES, TABLE_READ);
    const auto *session = static_cast<const SESSION_ENTRY *>(HandleRecord(&sessionHandles, handle));
    return session != nullptr ? session->slotID : 0;
}

CK_STATE SessionState(const SESSION_ENTRY *session) {
    const SLOT_ENTRY *slot = FindSlot(session->slotID);
    CK_STATE state = CKS_RO_PUBLIC_SESSION;
    // A read-only session never lives under a security officer: the SO's
    // login and such a session refuse each other.
    if (slot != nullptr && LoginSessionState(slot->login.kind, session->flags, &state) != CKR_OK)
        state = CKS_RO_PUBLIC_SESSION;
    return state;
}

namespace {

// The authority of each session state.
struct STATE_AUTHORITY {
    CK_STATE state;
    bool readWrite;
    bool user;
};

constexpr STATE_AUTHORITY kStateAuthority[] = {
    {.state = CKS_RO_PUBLIC_SESSION, .readWrite = false, .user = false},
    {.state = CKS_RO_USER_FUNCTIONS, .readWrite = false, .user = true},
    {.state = CKS_RW_PUBLIC_SESSION, .readWrite = true, .user = false},
    {.state = CKS_RW_USER_FUNCTIONS, .readWrite = true, .user = true},
    {.state = CKS_RW_SO_FUNCTIONS, .readWrite = true, .user = false},
};

}  // namespace

CK_RV CheckSessionAuthority(const SESSION_ENTRY *session, SESSION_ACTION action) {
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (action == SESSION_READ) return CKR_OK;
    // A state the table does not know may do nothing but read.
    const STATE_AUTHORITY *found = nullptr;
    const CK_STATE state = SessionState(session);
    for (const STATE_AUTHORITY &row : kStateAuthority)
        if (row.state == state) found = &row;
    if (found == nullptr || !found->readWrite) return CKR_SESSION_READ_ONLY;
    if (action == SESSION_WRITE_TOKEN_AS_USER && !found->user) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

void FreeSession(SESSION_ENTRY *session) {
    if (session->prev == nullptr)
        *SessionList(session->slotID) = session->next;
    else
        session->prev->next = session->next;
    if (session->next != nullptr) session->next->prev = session->prev;
    {
        TABLE_LOCK lock(TABLE_LOCK_SESSION_HANDLES);
        ReleaseHandle(&sessionHandles, session->handle);
    }
    for (SESSION_OPERATION &operation : session->operations) EndOperation(&operation);
    SLOT_ENTRY *slot = FindSlot(session->slotID);
    ReleaseBlock(session);
    // The slot's last session takes the login with it, and the security
    // officer's PIN kept for that login.
    if (slot != nullptr) NoteSessionClosed(slot);
}

void ResetSessions() {
    for (SESSION_ENTRY *&list : sessionLists) list = nullptr;
    TABLE_LOCK lock(TABLE_LOCK_SESSION_HANDLES);
    ForgetHandleTable(&sessionHandles);
}

void RemoveAllSessions() {
    for (SESSION_ENTRY *&list : sessionLists)
        while (list != nullptr) FreeSession(list);
    TABLE_LOCK lock(TABLE_LOCK_SESSION_HANDLES);
    ClearHandleTable(&sessionHandles);
}

CK_RV OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                  CK_SESSION_HANDLE_PTR phSession) {
    (void)pApplication;  // the module never calls back
    (void)Notify;
    SLOT_ENTRY *slot = FindSlot(slotID);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    if (slot->deviceName == nullptr) return CKR_TOKEN_NOT_PRESENT;
    CK_STATE state;
    CK_RV rv = LoginSessionState(slot->login.kind, flags, &state);
    if (rv != CKR_OK) return rv;
    SESSION_ENTRY *session = static_cast<SESSION_ENTRY *>(AllocateBlock(sizeof(SESSION_ENTRY)));
    if (session == nullptr) return CKR_HOST_MEMORY;
    memset(session, 0, sizeof *session);
    // The slot is known before the handle is: a lookup of the handle in
    // another thread reads it.
    session->slotID = slotID;
    CK_SESSION_HANDLE handle = 0;
    {
        TABLE_LOCK lock(TABLE_LOCK_SESSION_HANDLES);
        rv = TakeHandle(&sessionHandles, session, &handle);
    }
    if (rv != CKR_OK) {
        ReleaseBlock(session);
        return rv == CKR_HOST_MEMORY ? rv : CKR_SESSION_COUNT;
    }
    NoteSessionOpened(slot);
    session->handle = handle;
    session->flags = flags;
    SESSION_ENTRY **list = SessionList(slotID);
    session->next = *list;
    if (*list != nullptr) (*list)->prev = session;
    *list = session;
    *phSession = handle;
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE hSession) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    FreeSession(session);
    return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID slotID) {
    SESSION_ENTRY **list = SessionList(slotID);
    while (*list != nullptr) FreeSession(*list);
    return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    pInfo->slotID = session->slotID;
    pInfo->state = SessionState(session);
    pInfo->flags = session->flags;
    pInfo->ulDeviceError = session->ulDeviceError;
    return CKR_OK;
}

CK_RV SessionNotSupported(CK_SESSION_HANDLE hSession) {
    return FindSession(hSession) != nullptr ? CKR_FUNCTION_NOT_SUPPORTED : CKR_SESSION_HANDLE_INVALID;
}
