// The labels of the key pairs this module made: a pair generated with a
// label keeps it on the token, so that every later load shows its objects
// under that label rather than under its container's place. One small file
// per labelled container, "qz_label_" and 16 hexadecimal digits of the
// SHA-256 of the container's name, holding the name (to tell a file from
// another name's) and the label; other programs read past it as they read
// past any file that is not a data file. A label that cannot be written or
// read only makes the container's objects show QZ_PKCS11_<k>.
#pragma once

#include "base/cryptoki.h"

// The longest label kept (the token load's label buffer).
#define KEY_LABEL_MAX 62

// Writes the label of the container through the open application, in place
// of any earlier one; false when the device refuses (nothing is left).
bool WriteKeyLabel(void *application, const char *containerName, const CK_BYTE *label, CK_ULONG labelLen);
// Deletes the container's label file, if there is one.
void DeleteKeyLabel(void *application, const char *containerName);
// The label kept for the container, when the file list `fileNames` (as
// ListFiles gives it) holds its file and the file names this container:
// true with the label in `label` (KEY_LABEL_MAX bytes) and its length.
bool ReadKeyLabel(void *application, const char *fileNames, const char *containerName, CK_BYTE *label,
                  CK_ULONG *labelLen);
