// The work areas of token loads and the load itself: containers 1 and 2,
// then the data files in the order of the device's file list.
#include "storage/token_loader.h"

#include <string.h>

#include "base/memory.h"
#include "base/table_locks.h"
#include "device/device_calls.h"
#include "slots/token_access.h"
#include "storage/device_ref.h"
#include "storage/token_container_names.h"
#include "storage/token_containers.h"
#include "storage/token_key_labels.h"
#include "storage/token_leftovers.h"

namespace {

// The class a free row carries.
constexpr CK_OBJECT_CLASS kFreeRowClass = 0x80000000UL;

// The work area of one load: claimed by BeginTokenLoad for a device name,
// filled by ReadTokenObjects, freed by EndTokenLoad. The entry owns the name
// copy, the container records (which every container row points into), the
// rows (LOADED_OBJECT_CAPACITY of them) and the DATA_OBJECT_DESC of every
// CKO_DATA row.
struct LOAD_ENTRY {
    char *deviceName;
    CONTAINER_RECORD *records;  // one per container the read listed, or null
    LOADED_OBJECT *objects;
};

// Shared by the slots: an entry's name is read and changed under the table
// lock; the rest of the entry is its load's, on its slot's token.
LOAD_ENTRY loadTable[LOAD_TABLE_SIZE];

// The caller holds the table lock.
LOAD_ENTRY *FindLoadEntryLocked(const char *deviceName) {
    if (deviceName == nullptr) return nullptr;
    for (LOAD_ENTRY &entry : loadTable)
        if (entry.deviceName != nullptr && strcmp(entry.deviceName, deviceName) == 0) return &entry;
    return nullptr;
}

LOAD_ENTRY *FindLoadEntry(const char *deviceName) {
    TABLE_LOCK lock(TABLE_LOCK_TOKEN_LOADS);
    return FindLoadEntryLocked(deviceName);
}

LOAD_ENTRY *FindFreeLoadEntry() {
    for (LOAD_ENTRY &entry : loadTable)
        if (entry.deviceName == nullptr) return &entry;
    return nullptr;
}

// Frees the data descriptions the rows own and marks every row free.
void ReleaseLoadedObjects(LOAD_ENTRY *entry) {
    if (entry->objects == nullptr) return;
    for (CK_ULONG i = 0; i < LOADED_OBJECT_CAPACITY; i++) {
        LOADED_OBJECT &object = entry->objects[i];
        if (object.objectClass == CKO_DATA && object.description != nullptr)
            FreeDataObjectDesc(static_cast<DATA_OBJECT_DESC *>(const_cast<void *>(object.description)));
        object =
            LOADED_OBJECT{.deviceRef = DEVICE_REF_NONE, .objectClass = kFreeRowClass, .description = nullptr};
    }
}

bool RowsCarry(const LOAD_ROWS *rows, CK_ULONG deviceRef) {
    for (CK_ULONG i = 0; i < rows->count; i++)
        if (rows->objects[i].deviceRef == deviceRef) return true;
    return false;
}

// One row per data file of the list, in list order, until the rows are
// full. Files that are not data files, or cannot be read or decoded, are
// skipped; so is a second file for a number that already has a row. A file
// an interrupted write left is recorded for removal. A device that has gone
// fails the read (CKR_DEVICE_REMOVED): its files were not skipped, they
// could not be read at all.
CK_RV ReadDataFileObjects(void *application, CK_SLOT_ID slotID, const char *names, LOAD_ROWS *rows) {
    for (const char *name = names; *name != '\0'; name += strlen(name) + 1) {
        if (rows->count >= MAX_LOADED_OBJECTS) return CKR_OK;
        CK_ULONG number = DataFileNumber(name);
        if (number == 0 || RowsCarry(rows, DeviceRef(DEVICE_REF_DATA_FILE, number))) continue;
        DATA_OBJECT_DESC *description = nullptr;
        bool unfinished = false;
        CK_BYTE digest[kDataFileDigestSize];
        CK_RV rv = ReadDataFileContents(application, name, &description, &unfinished, digest);
        if (rv == CKR_DATA_INVALID && unfinished) RecordLeftoverFile(slotID, number, digest);
        if (rv != CKR_OK) {
            if (device::DeviceRemovalNoted()) return CKR_DEVICE_REMOVED;
            continue;
        }
        if (!AppendLoadedObject(rows, DeviceRef(DEVICE_REF_DATA_FILE, number), CKO_DATA, description))
            FreeDataObjectDesc(description);
    }
    return CKR_OK;
}

// Whether `other` (in file `otherNumber`) is an older copy of the object
// `kept` holds: the file `kept` says its rewrite replaced, or a copy of the
// same identity with an older generation (or the same generation in a
// later row, which the writers never make).
bool Supersedes(const DATA_OBJECT_DESC *kept, const DATA_OBJECT_DESC *other, CK_ULONG otherNumber,
                bool otherIsLater) {
    if (!kept->hasIdentity) return false;
    if (kept->identity.replacedNumber == otherNumber &&
        memcmp(kept->identity.replacedDigest, other->fileDigest, kDataFileDigestSize) == 0)
        return true;
    if (!other->hasIdentity) return false;
    if (memcmp(kept->identity.id, other->identity.id, sizeof kept->identity.id) != 0) return false;
    if (kept->identity.generation != other->identity.generation)
        return kept->identity.generation > other->identity.generation;
    return otherIsLater;
}

// One object per identity: of the copies of one object the newest complete
// one stays, the others leave the rows and are recorded for removal.
void DropSupersededCopies(CK_SLOT_ID slotID, LOAD_ROWS *rows) {
    CK_ULONG i = 0;
    while (i < rows->count) {
        LOADED_OBJECT &row = rows->objects[i];
        const LOADED_OBJECT *keeper = nullptr;
        for (CK_ULONG j = 0; j < rows->count && keeper == nullptr; j++) {
            const LOADED_OBJECT &other = rows->objects[j];
            if (j == i || row.objectClass != CKO_DATA || other.objectClass != CKO_DATA) continue;
            if (Supersedes(static_cast<const DATA_OBJECT_DESC *>(other.description),
                           static_cast<const DATA_OBJECT_DESC *>(row.description),
                           DeviceRefNumber(row.deviceRef), i > j))
                keeper = &other;
        }
        if (keeper == nullptr) {
            i++;
            continue;
        }
        auto *description = static_cast<DATA_OBJECT_DESC *>(const_cast<void *>(row.description));
        RecordSupersededFile(slotID, DeviceRefNumber(row.deviceRef), description->fileDigest,
                             DeviceRefNumber(keeper->deviceRef),
                             static_cast<const DATA_OBJECT_DESC *>(keeper->description)->fileDigest);
        FreeDataObjectDesc(description);
        for (CK_ULONG k = i + 1; k < rows->count; k++) rows->objects[k - 1] = rows->objects[k];
        rows->count--;
        rows->objects[rows->count] =
            LOADED_OBJECT{.deviceRef = DEVICE_REF_NONE, .objectClass = kFreeRowClass, .description = nullptr};
    }
}

// Every container of the list, container k with the record k - 1 of the
// entry (made for as many as the list names, at most
// HIGHEST_CONTAINER_NUMBER).
CK_RV ReadContainers(void *application, CK_SLOT_ID slotID, const char *fileNames, LOAD_ENTRY *entry,
                     LOAD_ROWS *rows) {
    char *names = nullptr;
    CK_RV rv = ReadDeviceNameList(application, DeviceNameList::kContainers, &names);
    if (rv != CKR_OK) return rv;
    CK_ULONG count = 0;
    for (const char *name = names; *name != '\0' && count < HIGHEST_CONTAINER_NUMBER;
         name += strlen(name) + 1)
        count++;
    ReleaseBlock(entry->records);
    entry->records = nullptr;
    if (count != 0) {
        entry->records = static_cast<CONTAINER_RECORD *>(AllocateBlock(count * sizeof(CONTAINER_RECORD)));
        if (entry->records == nullptr) rv = CKR_HOST_MEMORY;
    }
    ForgetContainerNames(slotID);
    const char *name = names;
    for (CK_ULONG k = 1; rv == CKR_OK && k <= count; k++, name += strlen(name) + 1) {
        NoteContainerName(slotID, k, name);
        CONTAINER_RECORD *record = &entry->records[k - 1];
        memset(record, 0, sizeof(CONTAINER_RECORD));
        if (!ReadKeyLabel(application, fileNames, name, record->givenLabel, &record->givenLabelLen))
            record->givenLabelLen = 0;
        rv = ReadNamedContainerObjects(application, name, k, record, rows);
    }
    ReleaseBlock(names);
    return rv;
}

// Containers (unless left out), then data files, through the open
// application; the data files the list named go into `files` when given.
CK_RV ReadApplicationObjects(void *application, CK_SLOT_ID slotID, LOAD_ENTRY *entry, bool withContainers,
                             LOAD_ROWS *rows, DATA_FILE_SET *files) {
    // The file list first: the containers' labels are files too.
    char *names = nullptr;
    CK_RV rv = ListFiles(application, &names);
    if (rv != CKR_OK) return rv;
    if (withContainers) {
        rv = ReadContainers(application, slotID, names, entry, rows);
        if (rv != CKR_OK) {
            ReleaseBlock(names);
            return rv;
        }
    }
    if (files != nullptr) DataFileSetOf(names, files);
    ForgetLeftoverFiles(slotID);
    rv = ReadDataFileObjects(application, slotID, names, rows);
    ReleaseBlock(names);
    if (rv != CKR_OK) {
        ForgetLeftoverFiles(slotID);
        return rv;
    }
    DropSupersededCopies(slotID, rows);
    return CKR_OK;
}

}  // namespace

bool AppendLoadedObject(LOAD_ROWS *rows, CK_ULONG deviceRef, CK_OBJECT_CLASS objectClass,
                        const void *description) {
    if (rows->count >= MAX_LOADED_OBJECTS) return false;
    rows->objects[rows->count++] =
        LOADED_OBJECT{.deviceRef = deviceRef, .objectClass = objectClass, .description = description};
    return true;
}

CK_RV BeginTokenLoad(const char *deviceName) {
    TABLE_LOCK lock(TABLE_LOCK_TOKEN_LOADS);
    if (deviceName == nullptr || FindLoadEntryLocked(deviceName) != nullptr) return CKR_GENERAL_ERROR;
    LOAD_ENTRY *entry = FindFreeLoadEntry();
    if (entry == nullptr) return CKR_GENERAL_ERROR;
    size_t nameSize = strlen(deviceName) + 1;
    char *nameCopy = static_cast<char *>(AllocateBlock(nameSize));
    if (nameCopy == nullptr) return CKR_HOST_MEMORY;
    memcpy(nameCopy, deviceName, nameSize);
    auto *objects =
        static_cast<LOADED_OBJECT *>(AllocateBlock(LOADED_OBJECT_CAPACITY * sizeof(LOADED_OBJECT)));
    if (objects == nullptr) {
        ReleaseBlock(nameCopy);
        return CKR_HOST_MEMORY;
    }
    memset(objects, 0, LOADED_OBJECT_CAPACITY * sizeof(LOADED_OBJECT));
    entry->deviceName = nameCopy;
    entry->records = nullptr;
    entry->objects = objects;
    ReleaseLoadedObjects(entry);
    return CKR_OK;
}

namespace {

CK_RV ReadSlotToken(SLOT_ENTRY *slot, bool withContainers, const LOADED_OBJECT **rows, CK_ULONG *count,
                    DATA_FILE_SET *files) {
    if (rows == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
    *rows = nullptr;
    *count = 0;
    LOAD_ENTRY *entry = slot != nullptr ? FindLoadEntry(slot->deviceName) : nullptr;
    if (entry == nullptr) return CKR_GENERAL_ERROR;
    // A second read within one load starts from empty rows.
    ReleaseLoadedObjects(entry);
    void *application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    LOAD_ROWS loaded{.objects = entry->objects, .count = 0};
    CK_RV rv = ReadApplicationObjects(application, slot->slotID, entry, withContainers, &loaded, files);
    device::SKF_CloseApplication(application);
    // A failed read hands back no rows; what was filled waits for
    // EndTokenLoad (the descriptions of data rows included).
    if (rv != CKR_OK) return rv;
    *rows = entry->objects;
    *count = loaded.count;
    return CKR_OK;
}

}  // namespace

CK_RV ReadTokenObjects(SLOT_ENTRY *slot, const LOADED_OBJECT **rows, CK_ULONG *count, DATA_FILE_SET *files) {
    return ReadSlotToken(slot, true, rows, count, files);
}

CK_RV ReadTokenDataObjects(SLOT_ENTRY *slot, const LOADED_OBJECT **rows, CK_ULONG *count,
                           DATA_FILE_SET *files) {
    return ReadSlotToken(slot, false, rows, count, files);
}

CK_RV EndTokenLoad(const char *deviceName) {
    LOAD_ENTRY *entry = FindLoadEntry(deviceName);
    if (entry == nullptr) return CKR_OK;
    ReleaseLoadedObjects(entry);
    ReleaseBlock(entry->objects);
    ReleaseBlock(entry->records);
    entry->objects = nullptr;
    entry->records = nullptr;
    TABLE_LOCK lock(TABLE_LOCK_TOKEN_LOADS);
    ReleaseBlock(entry->deviceName);
    entry->deviceName = nullptr;
    return CKR_OK;
}
