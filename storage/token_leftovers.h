// Data files that hold no object of their own: what a write stopped part
// way leaves (a file not finished), and the older copy of an object whose
// newer copy is complete (a rewrite stopped between writing the new file and
// deleting the old one). A load of a slot's token records them, and so does
// a writer that could not take back a file of its own; the next write to
// that token deletes each one that still holds the bytes recorded (an older
// copy only while its newer copy still holds its own), so a file another
// process has written since is never taken.
//
// At most kMaxLeftoverFiles are kept per slot; more are found again by a
// later load. The records of a slot go when its device binding ends.
#pragma once

#include "base/cryptoki.h"
#include "storage/data_file_codec.h"

constexpr CK_ULONG kMaxLeftoverFiles = 16;

// Forgets what an earlier load recorded for the slot.
void ForgetLeftoverFiles(CK_SLOT_ID slotID);
// Records file "qz_data_<number>" with the SHA-256 of its bytes.
void RecordLeftoverFile(CK_SLOT_ID slotID, CK_ULONG number, const CK_BYTE digest[kDataFileDigestSize]);
// Records file "qz_data_<number>" as an older copy of the object whose copy
// file "qz_data_<keeperNumber>" holds: it goes while both still hold the
// bytes recorded.
void RecordSupersededFile(CK_SLOT_ID slotID, CK_ULONG number, const CK_BYTE digest[kDataFileDigestSize],
                          CK_ULONG keeperNumber, const CK_BYTE keeperDigest[kDataFileDigestSize]);
// Records file "qz_data_<number>" as one a writer of this process could not
// finish nor delete: it goes while it still reads as unfinished.
void RecordUnfinishedFile(CK_SLOT_ID slotID, CK_ULONG number);
// The number of files recorded for the slot.
CK_ULONG LeftoverFileCount(CK_SLOT_ID slotID);
// Deletes, through the open application, every recorded file of the slot
// that still holds the recorded bytes, and forgets those and the files that
// changed. A file whose deletion the device refuses stays recorded for the
// next write. Failures are not reported.
void RemoveLeftoverFiles(CK_SLOT_ID slotID, void *application);

// Whether a recorded file waits for removal while file "qz_data_<keeperNumber>"
// keeps its bytes: a newer copy of that file's object that a rewrite could
// not take back. Deleting the keeper first would leave that copy as the
// object, so its deleter asks this first.
bool LeftoverKeptBy(CK_SLOT_ID slotID, CK_ULONG keeperNumber);
