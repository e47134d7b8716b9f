// objects/: attribute lists, the object store, search, the object class
// tables (how each class loads, stores, changes and destroys its token
// copy) and the SM1 and SM4 secret-key rows. It includes base/, device/ and the
// middle floors below it (sessions/, storage/, slots/); never core/,
// interface/ or mechanisms/.
//
// The object store: every object the module knows, in one doubly linked
// list per slot whose head is the slot's newest object (a slot's list is
// read and changed only under its token lock, slots/token_locks.h). The store owns its entries and each
// entry owns its attribute list. Objects belong to slots, not to sessions.
//
// Handles are the smallest positive number no entry uses, whatever its slot;
// a handle table (base/handle_table.h) gives them out and finds an entry by
// its handle.
// A search in progress points at the next entry it will visit; removing an
// entry moves every such position on to the entry's successor, so no search
// is ever left pointing at a released entry.
#pragma once

#include "base/cryptoki.h"
#include "objects/attribute_list.h"

struct SESSION_ENTRY;

struct OBJECT_ENTRY {
    CK_OBJECT_HANDLE handle;
    CK_SLOT_ID slotID;
    // Fixed at creation from the template's first CKA_CLASS (or
    // CKO_VENDOR_DEFINED); later changes of CKA_CLASS do not change it.
    CK_OBJECT_CLASS objectClass;
    // Where the object's copy outside the store is (see storage/token_loader.h);
    // 0 for none.
    CK_ULONG deviceRef;
    // For an object in a data file: the SHA-256 of the file's bytes as this
    // process last read or wrote them. The writers change or delete the
    // file only while it still holds them: a file another process has
    // rewritten or reused since holds other bytes.
    CK_BYTE copyDigest[32];
    // For an object in a data file this module wrote: which object the file
    // holds (its identity, storage/data_file_codec.h), the same in every
    // process and across every rewrite, so that the entry follows its object
    // from file to file. CK_FALSE for a file another program wrote.
    CK_BBOOL hasCopyIdentity;
    CK_BYTE copyIdentity[16];
    ATTRIBUTE_LIST attributes;
    OBJECT_ENTRY *prev;
    OBJECT_ENTRY *next;
};

// The slot's newest entry, or null; walk on with `next`.
OBJECT_ENTRY *FirstObject(CK_SLOT_ID slotID);

// The entry of a handle, when its slot's token is this thread's.
OBJECT_ENTRY *FindObject(CK_OBJECT_HANDLE handle);
// The entry with that handle on the session's slot, unless it is private and
// the session is not logged in as the user.
OBJECT_ENTRY *FindSessionObject(const SESSION_ENTRY *session, CK_OBJECT_HANDLE handle);
// The entry of that slot that carries `deviceRef`, or null.
OBJECT_ENTRY *FindDeviceObject(CK_SLOT_ID slotID, CK_ULONG deviceRef);

// Makes a new entry at the head of the store from a copy of the template.
CK_RV AddObject(CK_SLOT_ID slotID, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, OBJECT_ENTRY **entry);
void RemoveObject(OBJECT_ENTRY *entry);
// Gives the entry a copy of the template as its attributes, in place of
// those it had; on failure (CKR_HOST_MEMORY) the entry keeps its own.
CK_RV ReplaceObjectAttributes(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);
void RemoveAllObjects();
void ResetObjectStore();

// Removes every entry of the slot, the memory-only objects (and their
// secret-key rows) with those whose copy is on its token: for when the
// slot's device binding ends, with the sessions that made and saw them, so
// no entry can act on, or be seen with, another token later.
void RemoveSlotObjects(CK_SLOT_ID slotID);

// Whether the session may see private objects: logged in as the user.
bool SessionSeesPrivate(const SESSION_ENTRY *session);
