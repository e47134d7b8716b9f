// Object search: the cores of C_FindObjectsInit, C_FindObjects and
// C_FindObjectsFinal. Each search starts from the token as it is now
// (objects/token_objects.h).
// A search is the session's find operation (sessions/session_operations.h):
// its state (the template, where it stands) is this file's own.
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"

CK_RV FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
CK_RV FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                  CK_ULONG_PTR pulObjectCount);
CK_RV FindObjectsFinal(CK_SESSION_HANDLE hSession);

// Moves every search that would visit `entry` next on past it (the entry
// is leaving the store).
struct OBJECT_ENTRY;
void MoveSearchesPast(const OBJECT_ENTRY *entry);
