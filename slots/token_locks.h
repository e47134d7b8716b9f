// The tokens' own locks and what the calling thread holds (the module's
// lock design and its order are described in core/entry.h).
//
// Each slot has a mutex that a call on the slot, its sessions, its objects
// or its device holds for the call's work, so that calls on different
// tokens never wait for each other. A thread records what it holds: one
// token's lock, or the library lock taken exclusively, which stands for
// every token. The floors above look at HoldsToken before they touch a
// slot's records, so that a record found through a shared table (a
// session or object handle, a device name) is used only under its token's
// lock.
#pragma once

#include "base/cryptoki.h"

// Takes and releases the token lock of slot 1 or 2, and records that this
// thread holds it; other IDs take nothing.
void LockToken(CK_SLOT_ID slotID);
void UnlockToken(CK_SLOT_ID slotID);

// How this thread holds the library lock, recorded by the entry points:
// exclusively, every token is its own; shared, only the token whose lock it
// holds.
enum LIBRARY_HOLD { LIBRARY_HOLD_NONE, LIBRARY_HOLD_SHARED, LIBRARY_HOLD_EXCLUSIVE };
void NoteLibraryHold(LIBRARY_HOLD hold);

// Whether this thread may touch the records of the slot: it holds the
// library lock exclusively, or shared with the slot's token lock. Code that
// runs outside every entry point (the module's own unit tests, which drive
// its floors directly on one thread) holds nothing and may touch all.
bool HoldsToken(CK_SLOT_ID slotID);

// Makes every token lock anew, free: in the child of a fork, where locks
// the parent's other threads held have no owner. The caller holds the
// library lock exclusively and no token lock.
void RenewTokenLocks();
