// How every operation on a token's contents reaches the device: the slot's
// device connection and the token's first application.
#pragma once

#include "slots/slot_registry.h"

// Opens the first application of the slot's token and returns its handle,
// or null when none could be opened (no device bound, the device refused
// the connection, the authentication or the application). The caller closes
// the application with SKF_CloseApplication; the connection stays with the
// slot. A failure lets go of the slot's connection (DropSlotConnection), so
// the next call starts with a new one.
void *OpenTokenApplication(SLOT_ENTRY *slot);

// The slot's device connection, connected and authenticated at first need
// and kept with the slot; null when no device is bound or it refused the
// connection or the authentication. The caller never closes it. A new
// connection reads the token's serial number: the binding's first one keeps
// it; a later one that reads another, or a device that says it was
// removed, gives null and marks the binding's token as gone (a serial
// number of another token is noted as a removal), so that the end of the
// call renews the binding (SettleDeviceFaults).
void *SlotDeviceConnection(SLOT_ENTRY *slot);

// Opens the first application the device behind `connection` lists and
// returns its handle, or null when the device lists none or refuses. The
// caller closes the application; the connection stays the caller's.
void *OpenFirstApplication(void *connection);

// Closes the slot's device connection, if it has one.
void CloseSlotConnection(SLOT_ENTRY *slot);

// For a call through the slot's connection that failed: closes the
// connection, so that the next call connects anew, unless the call met a
// removal. Then the connection stays until the end of the call, where it
// tells whether the token has gone (SlotTokenGone): a stale connection is
// the one sign that a token pulled out and plugged in again is no longer
// the binding's.
void DropSlotConnection(SLOT_ENTRY *slot);

// Whether the slot's binding is known to have lost its token: a new
// connection of the slot found it gone (SlotDeviceConnection), or the kept
// connection's SKF_GetDevInfo says the device was removed, no longer knows
// the connection, or reads another serial number than the binding's (the
// token was pulled out since the connection was made, or another token took
// its device name). One device call when the slot holds a connection, none
// otherwise; a slot without a connection gives no sign. A kept connection
// that reaches another token is closed, and the binding marked as having
// lost its token; one whose SKF_GetDevInfo fails otherwise is closed and
// tells nothing (the next connection compares the serial number).
bool SlotTokenGone(SLOT_ENTRY *slot);
