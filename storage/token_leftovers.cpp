#include "storage/token_leftovers.h"

#include <string.h>

#include "device/device_calls.h"
#include "slots/slot_registry.h"
#include "storage/token_loader.h"

namespace {

struct LEFTOVER_FILE {
    CK_ULONG number;
    CK_BYTE digest[kDataFileDigestSize];
};

struct SLOT_LEFTOVERS {
    CK_ULONG count;
    LEFTOVER_FILE files[kMaxLeftoverFiles];
};

SLOT_LEFTOVERS leftoverTable[SLOT_COUNT];

SLOT_LEFTOVERS *LeftoversOf(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT ? &leftoverTable[slotID - 1] : nullptr;
}

// Whether the file still holds exactly the bytes recorded for it.
bool StillTheSame(void *application, const char *name, const CK_BYTE digest[kDataFileDigestSize]) {
    DATA_OBJECT_DESC *description = nullptr;
    bool unfinished = false;
    CK_BYTE found[kDataFileDigestSize];
    CK_RV rv = ReadDataFileContents(application, name, &description, &unfinished, found);
    if (rv == CKR_OK) {
        memcpy(found, description->fileDigest, sizeof found);
        FreeDataObjectDesc(description);
    }
    return (rv == CKR_OK || rv == CKR_DATA_INVALID) && memcmp(found, digest, sizeof found) == 0;
}

}  // namespace

void ForgetLeftoverFiles(CK_SLOT_ID slotID) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    if (leftovers != nullptr) leftovers->count = 0;
}

void RecordLeftoverFile(CK_SLOT_ID slotID, CK_ULONG number, const CK_BYTE digest[kDataFileDigestSize]) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    if (leftovers == nullptr || leftovers->count >= kMaxLeftoverFiles) return;
    LEFTOVER_FILE &file = leftovers->files[leftovers->count++];
    file.number = number;
    memcpy(file.digest, digest, sizeof file.digest);
}

CK_ULONG LeftoverFileCount(CK_SLOT_ID slotID) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    return leftovers != nullptr ? leftovers->count : 0;
}

void RemoveLeftoverFiles(CK_SLOT_ID slotID, void *application) {
    SLOT_LEFTOVERS *leftovers = LeftoversOf(slotID);
    if (leftovers == nullptr) return;
    for (CK_ULONG i = 0; i < leftovers->count; i++) {
        char name[32];
        DataFileName(leftovers->files[i].number, name);
        if (StillTheSame(application, name, leftovers->files[i].digest))
            device::SKF_DeleteFile(application, name);
    }
    leftovers->count = 0;
}
