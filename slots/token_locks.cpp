#include "slots/token_locks.h"

#include <mutex>
#include <new>

#include "slots/slot_registry.h"

namespace {

// Initialised before any code runs. On Linux a std::mutex has nothing to
// destroy, so applications may call the module from their exit handlers;
// on Windows those run before the module's statics are destroyed.
std::mutex tokenMutexes[SLOT_COUNT];

std::mutex *TokenMutex(CK_SLOT_ID slotID) {
    return &tokenMutexes[slotID - 1];
}

bool IsSlot(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT;
}

thread_local CK_SLOT_ID heldToken = 0;
thread_local LIBRARY_HOLD libraryHold = LIBRARY_HOLD_NONE;

}  // namespace

void LockToken(CK_SLOT_ID slotID) {
    if (!IsSlot(slotID)) return;
    TokenMutex(slotID)->lock();
    heldToken = slotID;
}

void UnlockToken(CK_SLOT_ID slotID) {
    if (!IsSlot(slotID)) return;
    heldToken = 0;
    TokenMutex(slotID)->unlock();
}

void NoteLibraryHold(LIBRARY_HOLD hold) {
    libraryHold = hold;
}

bool HoldsToken(CK_SLOT_ID slotID) {
    return libraryHold != LIBRARY_HOLD_SHARED || (heldToken != 0 && heldToken == slotID);
}

void RenewTokenLocks() {
    for (CK_SLOT_ID slotID = 1; slotID <= SLOT_COUNT; slotID++) {
        std::mutex *mutex = TokenMutex(slotID);
        // A new lock in place of the copy, free whoever held it at the fork
        // (the held copy is not destroyed: no thread of this process owns it).
        new (mutex) std::mutex;
    }
}
