// The names of the key containers a slot's objects stand for. An object of
// a container carries the container's number in its deviceRef's low byte;
// the number is the container's place in the device's list when the token
// was loaded (so container k shows as QZ_PKCS11_<k>), or the next free
// number for a container this process made since. Every use of a
// container opens it by the name recorded for its number, never by its
// place now: a container another process deleted moves every container
// after it one place up, and an object must never reach another container's
// key that took its place. The records of a slot go when its binding ends
// and when its token is loaded again.
#pragma once

#include "base/cryptoki.h"

// The longest container name the device takes, without its zero byte.
#define CONTAINER_NAME_MAX 64

void ForgetContainerNames(CK_SLOT_ID slotID);
// Records container number k (1 to HIGHEST_CONTAINER_NUMBER) as the
// container of that name; a name too long for the record is not recorded.
void NoteContainerName(CK_SLOT_ID slotID, CK_ULONG k, const char *name);
// Forgets number k (its container was deleted).
void ForgetContainerName(CK_SLOT_ID slotID, CK_ULONG k);
// The name recorded for number k, or null.
const char *ContainerNameOf(CK_SLOT_ID slotID, CK_ULONG k);
// The number recorded for the name, or 0.
CK_ULONG ContainerNumberOf(CK_SLOT_ID slotID, const char *name);
// The smallest number with no name recorded, or 0 when none is left.
CK_ULONG FreeContainerNumber(CK_SLOT_ID slotID);
// Opens the container of number k through the open application: by its
// recorded name; by its place in the device's list when no name was
// recorded for it (a load that never ran). Null when it cannot be opened.
void *OpenNumberedContainer(CK_SLOT_ID slotID, void *application, CK_ULONG k);
