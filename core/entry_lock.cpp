// The entry points' locks (the design is described in core/entry.h).
#include "base/platform.h"
#include "core/entry.h"
#include "core/library.h"
#include "sessions/session_table.h"
#include "slots/token_locks.h"

namespace {

// The guard of the calling thread's entry point in progress, or null.
thread_local ENTRY_LOCK *currentEntry = nullptr;

// The first entry in the child of a fork: under the exclusive lock, the
// state copied from the parent goes.
void ForgetParentStateOnce() {
    if (!PlatformForkPending()) return;
    PlatformLockEntry();
    NoteLibraryHold(LIBRARY_HOLD_EXCLUSIVE);
    if (PlatformFirstEntryAfterFork()) ForgetParentState();
    NoteLibraryHold(LIBRARY_HOLD_NONE);
    PlatformUnlockEntry();
}

}  // namespace

ENTRY_LOCK::ENTRY_LOCK() : exclusive_(true), outer_(currentEntry) {
    PlatformLockEntry();
    NoteLibraryHold(LIBRARY_HOLD_EXCLUSIVE);
    if (PlatformFirstEntryAfterFork()) ForgetParentState();
    currentEntry = this;
}

ENTRY_LOCK::ENTRY_LOCK(ON_LIBRARY_SHARED) : outer_(currentEntry) {
    TakeShared();
    currentEntry = this;
}

ENTRY_LOCK::ENTRY_LOCK(ON_SLOT on) : outer_(currentEntry) {
    TakeShared();
    LockToken(on.slotID);
    token_ = on.slotID;
    currentEntry = this;
}

ENTRY_LOCK::ENTRY_LOCK(ON_SESSION on) : outer_(currentEntry) {
    TakeShared();
    // The session's slot, then its token, then the session again: it may
    // have closed while the token lock was awaited, and its handle may have
    // gone to a session of the other slot.
    for (CK_SLOT_ID slotID = SessionSlotID(on.hSession); slotID != 0;) {
        LockToken(slotID);
        CK_SLOT_ID now = SessionSlotID(on.hSession);
        if (now == slotID) {
            token_ = slotID;
            break;
        }
        UnlockToken(slotID);
        slotID = now;
    }
    currentEntry = this;
}

void ENTRY_LOCK::TakeShared() {
    ForgetParentStateOnce();
    PlatformLockEntryShared();
    NoteLibraryHold(LIBRARY_HOLD_SHARED);
}

ENTRY_LOCK::~ENTRY_LOCK() {
    currentEntry = outer_;
    if (token_ != 0) UnlockToken(token_);
    NoteLibraryHold(LIBRARY_HOLD_NONE);
    PlatformUnlockEntry();
}

bool ENTRY_LOCK::HoldExclusively() {
    ENTRY_LOCK *entry = currentEntry;
    if (entry == nullptr || entry->exclusive_) return true;
    if (entry->token_ != 0) UnlockToken(entry->token_);
    entry->token_ = 0;
    NoteLibraryHold(LIBRARY_HOLD_NONE);
    PlatformUnlockEntry();
    PlatformLockEntry();
    NoteLibraryHold(LIBRARY_HOLD_EXCLUSIVE);
    entry->exclusive_ = true;
    return false;
}
