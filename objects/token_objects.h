// The store's view of a slot's token: the whole load that the first search
// on a slot makes after it got its device, and the refresh of the data
// objects that every later search and every write of a token object makes
// first, so that each shows the token as it is now, also after other
// processes have written it.
//
// A data object is one object wherever its file goes: an entry follows its
// object's identity (objects/object_store.h) from file to file, so a handle
// names one object and never another that took its file's number, and one
// object has one entry. An entry whose object is gone from the token leaves
// the store (its handle answers CKR_OBJECT_HANDLE_INVALID from then on); an
// object new to this process gets a new entry.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"

// Reads the slot's token into the store: the containers' objects (a row
// whose deviceRef an entry of the slot already carries makes no second
// entry) and the data objects, brought up to the token as a refresh does.
CK_RV LoadTokenObjects(SLOT_ENTRY *slot);

// How a refresh tells whether the data files changed (storage/token_view.h)
// and what it does then:
// - REFRESH_FOR_SEARCH: by the token's change counter and its file list;
//   the files are read again when either differs.
// - REFRESH_FOR_CHANGE: for a writer in its turn about to change or destroy
//   an object (it checks that object's own file before it writes): by the
//   counter alone where it can be read; the files are read again.
// - REFRESH_FOR_CREATE: for a writer in its turn about to make a new file,
//   which no other object's entry depends on: by the counter alone; when it
//   differs the files are not read now, the slot's next search reads them.
enum DATA_REFRESH {
    REFRESH_FOR_SEARCH,
    REFRESH_FOR_CHANGE,
    REFRESH_FOR_CREATE,
};

// Brings the slot's data objects up to the token when its data files may
// have changed since this process last read them, as `refresh` says. A
// failure leaves the store as it was but for the entries already brought up
// to the token, and the next refresh reads the files again.
CK_RV RefreshDataObjects(SLOT_ENTRY *slot, DATA_REFRESH refresh);
