// slots/: the slot registry, each slot's login record and its device
// connection. The lowest of the middle floors (mechanisms/ -> objects/ ->
// sessions/ -> storage/ -> slots/): it includes base/ and device/ only.
//
// The two slots (IDs 1 and 2) and the binding of attached devices to them.
//
// The binding changes in RefreshSlots (called by C_Initialize and
// C_GetSlotList) and when the module learns that a bound token has gone
// (SettleDeviceFaults, RenewGoneBinding); every other call works with the
// binding as it is. A binding's end ends the token's sessions. A slot's
// `deviceName` is its one handle on its device: a heap copy owned by the
// record, null while no device is bound. The record also owns the slot's
// device connection (see OpenTokenApplication). ResetSlots forgets (it runs only
// when nothing is allocated); ReleaseSlots frees.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_login.h"

#define SLOT_COUNT 2

// The length of a device's serial number (DEVINFO's SerialNumber).
#define TOKEN_SERIAL_LENGTH 32

// What a binding learns of its token through the slot's connections.
struct TOKEN_BINDING {
    // The serial number the binding's first connection read (the device's
    // bytes up to their first zero, zero-filled; `serialRead` says whether
    // one was). A later connection that reads another one reaches another
    // token under the same device name.
    char serial[TOKEN_SERIAL_LENGTH + 1];
    bool serialRead;
    // Set when a new connection of the slot learned that the binding's token
    // has gone: the device said it was removed, or the connection reached a
    // token of another serial number. The slot makes no connection from then
    // on, and the end of the call ends the binding (SettleDeviceFaults).
    bool tokenGone;
};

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
    SLOT_LOGIN login;
    TOKEN_BINDING binding;
};

// The record of slot 1 or 2; null for any other ID.
SLOT_ENTRY *FindSlot(CK_SLOT_ID slotID);
// The slot a device name is bound to, or null; only a slot whose token this
// thread holds (slots/token_locks.h) is looked at.
SLOT_ENTRY *FindDeviceSlot(const char *deviceName);

// What ends with a binding besides the slot's own record (its login and
// connection): the sessions, objects and views of the token's files that
// the floors above keep. The library installs it at C_Initialize; the
// binding's end calls it first, while the slot still names its device.
typedef void (*BINDING_END)(SLOT_ENTRY *slot);
void SetBindingEnd(BINDING_END end);

void ResetSlots();
void ReleaseSlots();

// Asks the device library for the attached devices and rebinds the slots:
// a slot whose device is not listed is unbound, one whose binding knows its
// token has gone (TOKEN_BINDING's tokenGone) is bound afresh, and a listed
// device without a slot gets the lowest free one.
CK_RV RefreshSlots();

// Ends the slot's binding when its token is known to have gone
// (SlotTokenGone in slots/token_access.h: pulled, and maybe plugged in
// again, since the slot's connection was made, or another token under the
// same device name), and binds the slot afresh to the device of that name
// when the library still lists it: a new binding, with no session, login,
// object or connection of the old one. A binding whose token is there
// stays as it is.
void RenewGoneBinding(SLOT_ENTRY *slot);

// The end of every entry point: settles the result `rv` the entry point is
// about to return against the faults its device calls noted
// (device/device_faults.h). After a removal, the slots whose device is no
// longer attached are unbound, and a binding whose token has gone although
// its device name is still listed (RenewGoneBinding) is renewed; no other
// device is bound here. A failure becomes
// CKR_DEVICE_REMOVED after a removal, CKR_DEVICE_MEMORY after the device's
// memory ran out, and a device code that reached this far the Cryptoki code
// for it (CKR_DEVICE_ERROR unless it is one of those two). Success and
// CKR_BUFFER_TOO_SMALL stay as they are. The rebinding touches every slot:
// the caller holds the library lock exclusively, and passes `rebind` false
// when the library it holds is no longer initialised (a C_Finalize ran
// while the call changed locks); the result is settled all the same.
CK_RV SettleDeviceFaults(CK_RV rv, bool rebind = true);

// The cores of the slot entry points. An array shorter than the slots to
// list gets CKR_BUFFER_TOO_SMALL and their count.
CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
CK_RV GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);

// The core of the slot functions the module does not offer.
CK_RV NotSupported();
