// slots/: the slot registry, token information, login and PIN change.
// Like the other folders of the module's middle floor (sessions/, objects/,
// storage/, mechanisms/), slots/ includes base/, device/ and its neighbours
// of that floor through their headers; never core/ or interface/.
//
// The two slots (IDs 1 and 2) and the binding of attached devices to them.
//
// The binding changes only in RefreshSlots (called by C_Initialize and
// C_GetSlotList); every
// other call works with the binding of the last refresh. A slot's
// `deviceName` is its one handle on its device: a heap copy owned by the
// record, null while no device is bound. The record also owns the slot's
// device connection (see OpenTokenApplication). ResetSlots forgets (it runs only
// when nothing is allocated); ReleaseSlots frees.
#pragma once

#include "base/cryptoki.h"

#define SLOT_COUNT 2

struct SLOT_ENTRY {
    char *deviceName;
    CK_SLOT_ID slotID;
    CK_SLOT_INFO info;
    CK_ULONG objectsLoaded;
    // The device connection through which the token's application is opened:
    // opened at first need, reused while the slot stays bound to the same
    // device, closed when the slot is unbound and at C_Finalize. Null while
    // none is open.
    void *deviceConnection;
};

// The record of slot 1 or 2; null for any other ID.
SLOT_ENTRY *FindSlot(CK_SLOT_ID slotID);
// The slot a device name is bound to, or null.
SLOT_ENTRY *FindDeviceSlot(const char *deviceName);

void ResetSlots();
void ReleaseSlots();

// Asks the device library for the attached devices and rebinds the slots.
CK_RV RefreshSlots();

// The cores of the slot entry points. An array shorter than the slots to
// list gets CKR_BUFFER_TOO_SMALL and their count.
CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
CK_RV GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);

// The core of the slot functions the module does not offer.
CK_RV NotSupported();
