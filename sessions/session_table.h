// sessions/: the session table, the operations sessions hold, and what
// sessions do with their token's login. It includes base/, device/ and the
// floors below it (storage/, slots/); never core/, interface/ or the floors
// above (objects/, mechanisms/).
//
// The session table: one record per open session in a doubly linked list
// per slot whose head is the slot's newest session. The list owns its records and each
// record owns its operations' state (sessions/session_operations.h); a
// handle table finds a record by its handle. A session's state follows
// from its flags and the login of its slot, which the slot keeps
// (slots/slot_login.h): a login changes every session of the slot at once.
//
// Closing a session frees its record and the state of its operations in
// progress (closing their device connections); it removes no object.
// Closing the slot's last session ends the slot's login and wipes its copy
// of the security officer's PIN. What closing needs of the device (the
// login's end on it) and the end of a token's sessions with its binding are
// in sessions/token_sessions.h.
#pragma once

#include "base/cryptoki.h"
#include "sessions/session_operations.h"

struct SESSION_ENTRY {
    CK_SESSION_HANDLE handle;
    CK_SLOT_ID slotID;
    CK_FLAGS flags;
    CK_ULONG ulDeviceError;
    // The operations in progress, one slot per kind
    // (sessions/session_operations.h).
    SESSION_OPERATION operations[OPERATION_KIND_COUNT];
    SESSION_ENTRY *prev;
    SESSION_ENTRY *next;
};

// The session's operation of that kind.
inline SESSION_OPERATION *SessionOperation(SESSION_ENTRY *session, OPERATION_KIND kind) {
    return &session->operations[kind];
}

// The newest session of the slot, or null; walk on with `next`. Each slot
// keeps its own list, which only a holder of the slot's token lock reads or
// changes.
SESSION_ENTRY *FirstSession(CK_SLOT_ID slotID);

// The session of a handle, found by index (base/handle_table.h): a new
// session gets the smallest handle no open session holds. Only a session of
// a slot whose token this thread holds (slots/token_locks.h) is found: one
// of another token is not this call's to touch.
SESSION_ENTRY *FindSession(CK_SESSION_HANDLE handle);
// The slot of the session that holds the handle now, whatever token the
// thread holds; 0 for none. It may have closed by the time the caller looks
// again: the entry points take the slot's token lock and then look again.
CK_SLOT_ID SessionSlotID(CK_SESSION_HANDLE handle);

// The session's state: its flags under the login of its slot
// (slots/slot_login.h).
CK_STATE SessionState(const SESSION_ENTRY *session);

// What a session may do to the token, decided here once by the session's
// state (read-only or read-write, and who is logged in):
// - SESSION_READ: reading objects and making memory-only ones: every state.
// - SESSION_WRITE_TOKEN: creating, changing or destroying a token object
//   (CKA_TOKEN true): a read-write session; CKR_SESSION_READ_ONLY otherwise.
// - SESSION_WRITE_TOKEN_AS_USER: what writes the user's objects on the token
//   (an X.509 certificate imported into a container, a key pair generated
//   in one): a read-write session (CKR_SESSION_READ_ONLY) with the user
//   logged in (CKR_USER_NOT_LOGGED_IN), checked in that order.
enum SESSION_ACTION {
    SESSION_READ,
    SESSION_WRITE_TOKEN,
    SESSION_WRITE_TOKEN_AS_USER,
};
CK_RV CheckSessionAuthority(const SESSION_ENTRY *session, SESSION_ACTION action);

void FreeSession(SESSION_ENTRY *session);
void ResetSessions();
void RemoveAllSessions();

// The cores of the session entry points.
CK_RV OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                  CK_SESSION_HANDLE_PTR phSession);
CK_RV CloseSession(CK_SESSION_HANDLE hSession);
CK_RV CloseAllSessions(CK_SLOT_ID slotID);
CK_RV GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);

// CKR_FUNCTION_NOT_SUPPORTED for a known session, else
// CKR_SESSION_HANDLE_INVALID: the core of the session functions the module
// does not offer.
CK_RV SessionNotSupported(CK_SESSION_HANDLE hSession);
