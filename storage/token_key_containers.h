// The containers key pair generation makes: a new container for every new
// pair, so that no generation ever touches a container that holds a key or
// a certificate. Made through the slot's token application, named after the
// key's label when that is a name the token's containers do not have yet,
// and numbered by its place in the device's list, as the next load numbers
// it (storage/token_container_names.h). A container whose pair could not be
// made is deleted again: no half-made container stays on the token.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"
#include "storage/token_container_names.h"

struct NEW_KEY_CONTAINER {
    void *application;  // the token's application, open until kept or discarded
    void *container;    // the new container, open until kept or discarded
    CK_SLOT_ID slotID;
    CK_ULONG number;
    char name[CONTAINER_NAME_MAX + 1];
};

// Creates and opens a new container, named by `label` when it is 1 to 64
// printable ASCII characters that no container of the token is named, else
// "QZ_KEY_" and 16 random hexadecimal digits. CKR_OK with both handles
// open and its number; CKR_DEVICE_MEMORY when the slot has no container
// number left; CKR_GENERAL_ERROR when the device refuses (nothing is left
// open or made).
CK_RV CreateKeyContainer(SLOT_ENTRY *slot, const CK_BYTE *label, CK_ULONG labelLen, NEW_KEY_CONTAINER *made);
// The pair was made: the container's name is recorded under its number, the
// label the pair was made with (when there is one) is kept on the token for
// later loads (storage/token_key_labels.h), and its handles are closed.
void KeepKeyContainer(NEW_KEY_CONTAINER *made, const CK_BYTE *label, CK_ULONG labelLen);
// The pair was not made: the container is deleted again and its handles
// closed.
void DiscardKeyContainer(NEW_KEY_CONTAINER *made);

// Deletes the container of number k of the slot's token (the one recorded
// for the number), with its key pairs, certificates and kept label, and
// forgets its number. CKR_OK; CKR_USER_NOT_LOGGED_IN when the device wants the user's
// PIN; CKR_DEVICE_ERROR when the device cannot be reached or refuses, or the
// number names no container (nothing is deleted then).
CK_RV DeleteKeyContainer(SLOT_ENTRY *slot, CK_ULONG k);
