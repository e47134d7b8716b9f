// How every operation on a token's contents reaches the device: the slot's
// device connection and the token's first application.
#pragma once

#include "slots/slot_registry.h"

// Opens the first application of the slot's token and returns its handle,
// or null when none could be opened (no device bound, the device refused
// the connection, the authentication or the application). The caller closes
// the application with SKF_CloseApplication; the connection stays with the
// slot. A failure closes the slot's connection, so the next call starts
// with a new one.
void *OpenTokenApplication(SLOT_ENTRY *slot);

// The slot's device connection, connected and authenticated at first need
// and kept with the slot; null when no device is bound or it refused the
// connection or the authentication. The caller never closes it.
void *SlotDeviceConnection(SLOT_ENTRY *slot);

// Closes the slot's device connection, if it has one.
void CloseSlotConnection(SLOT_ENTRY *slot);
