#include "storage/token_leftovers.h"

#include <string.h>

#include "device/device_calls.h"
#include "slots/slot_registry.h"
#include "storage/token_loader.h"
#include "storage/token_view.h"

namespace {

struct LEFTOVER_FILE {
    CK_ULONG number;
    bool unfinished;  // goes while it reads as unfinished, whatever its bytes
    CK_BYTE digest[kDataFileDigestSize];
    // For an older copy: the file of the copy that replaces it, which must
    // still hold its bytes when this one goes (0: none).
    CK_ULONG keeperNumber;
    CK_BYTE keeperDigest[kDataFileDigestSize];
};

struct SLOT_LEFTOVERS {
    CK_ULONG count;
    LEFTOVER_FILE files[kMaxLeftoverFiles];
};

SLOT_LEFTOVERS leftoverTable[SLOT_COUNT];

// Slot ids start at 1, so slot 1 uses element 0; id 0 and ids above SLOT_COUNT give null, which
// callers must test.
SLOT_LEFTOVERS *LeftoversOf(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT ? &leftoverTable[slotID - 1] : nullptr;
}

// Whether file n holds the bytes of that digest.
bool Holds(void *application, CK_ULONG n, const CK_BYTE digest[kDataFileDigestSize]) {
    char name[32];
    DataFileName(n, name);
    DATA_OBJECT_DESC *description = nullptr;
    bool unfinished = false;
    CK_BYTE found[kDataFileDigestSize];
    CK_RV rv = ReadDataFileContents(application, name, &description, &unfinished, found);
    FreeDataObjectDesc(description);
    // The result is tested first because the digest is filled only for these two codes.
    // CKR_DATA_INVALID counts too: a file that cannot be decoded is still recognised by its bytes.
    return (rv == CKR_OK || rv == CKR_DATA_INVALID) && memcmp(found, digest, sizeof found) == 0;
}

// Whether the file still is the leftover recorded: the same bytes (and its
// keeper's the same too), or for a file recorded as unfinished, still
// unfinished.
bool StillTheSame(void *application, const char *name, const LEFTOVER_FILE &file) {
    if (!file.unfinished) {
        return Holds(application, file.number, file.digest) &&
               (file.keeperNumber == 0 || Holds(application, file.keeperNumber, file.keeperDigest));
    }
    DATA_OBJECT_DESC *description = nullptr;
    bool unfinished = false;
    CK_BYTE found[kDataFileDigestSize];
    CK_RV rv = ReadDataFileContents(application, name, &description, &unfinished, found);
    FreeDataObjectDesc(description);
    // Both conditions are needed: a file completed since then decodes with CKR_OK and so stays on
    // the token.
    return rv == CKR_DATA_INVALID && unfinished;
}

// The record is counted before it is filled and may still carry values of an earlier one, so the
// caller must set every field that is read later.
LEFTOVER_FILE *NewRecord(CK_SLOT_ID slotID) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    if (leftovers == nullptr || leftovers->count >= kMaxLeftoverFiles) return nullptr;
    return &leftovers->files[leftovers->count++];
}

}  // namespace

void ForgetLeftoverFiles(CK_SLOT_ID slotID) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    if (leftovers != nullptr) leftovers->count = 0;
}

void RecordLeftoverFile(CK_SLOT_ID slotID, CK_ULONG number, const CK_BYTE digest[kDataFileDigestSize]) {
    LEFTOVER_FILE *file = NewRecord(slotID);
    if (file == nullptr) return;
    file->number = number;
    file->unfinished = false;
    memcpy(file->digest, digest, sizeof file->digest);
    file->keeperNumber = 0;
}

void RecordSupersededFile(CK_SLOT_ID slotID, CK_ULONG number, const CK_BYTE digest[kDataFileDigestSize],
                          CK_ULONG keeperNumber, const CK_BYTE keeperDigest[kDataFileDigestSize]) {
    LEFTOVER_FILE *file = NewRecord(slotID);
    if (file == nullptr) return;
    file->number = number;
    file->unfinished = false;
    memcpy(file->digest, digest, sizeof file->digest);
    file->keeperNumber = keeperNumber;
    memcpy(file->keeperDigest, keeperDigest, sizeof file->keeperDigest);
}

void RecordUnfinishedFile(CK_SLOT_ID slotID, CK_ULONG number) {
    LEFTOVER_FILE *file = NewRecord(slotID);
    if (file == nullptr) return;
    file->number = number;
    file->unfinished = true;
    // The digest stays unset; StillTheSame does not read it while `unfinished` is true.
    file->keeperNumber = 0;
}

CK_ULONG LeftoverFileCount(CK_SLOT_ID slotID) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    return leftovers != nullptr ? leftovers->count : 0;
}

bool LeftoverKeptBy(CK_SLOT_ID slotID, CK_ULONG keeperNumber) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    // Zero marks a record without a keeper, so searching for it would match ordinary leftovers.
    if (leftovers == nullptr || keeperNumber == 0) return false;
    for (CK_ULONG i = 0; i < leftovers->count; i++)
        if (leftovers->files[i].keeperNumber == keeperNumber) return true;
    return false;
}

void RemoveLeftoverFiles(CK_SLOT_ID slotID, void *application) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    if (leftovers == nullptr) return;
    // A file the device refused to delete stays recorded for the next write.
    CK_ULONG kept = 0;
    for (CK_ULONG i = 0; i < leftovers->count; i++) {
        char name[32];
        DataFileName(leftovers->files[i].number, name);
        if (!StillTheSame(application, name, leftovers->files[i])) continue;
        if (device::DeviceFailed(device::SKF_DeleteFile(application, name)))
            leftovers->files[kept++] = leftovers->files[i];
        else
            NoteDataFileListed(slotID, leftovers->files[i].number, false);
    }
    leftovers->count = kept;
}
