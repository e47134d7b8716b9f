// The data-file writers: a data object's file "qz_data_<n>" created,
// rewritten and deleted.
#include <openssl/rand.h>
#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "storage/data_file_codec.h"
#include "storage/device_ref.h"
#include "storage/token_leftovers.h"
#include "storage/token_loader.h"
#include "storage/token_view.h"
#include "storage/token_writer.h"
#include "storage/token_writer_access.h"

namespace {

// File numbers a deviceRef can carry in its low byte.
constexpr CK_ULONG kLowestDataFileNumber = 1;
constexpr CK_ULONG kHighestDataFileNumber = HIGHEST_DATA_FILE_NUMBER;
// Data files are readable and writable by anyone (SECURE_ANYONE_ACCOUNT):
// the token load reads them before any login.
constexpr ULONG kDataFileRights = SECURE_ANYONE_ACCOUNT;

// The file number a data object's deviceRef names, or 0 when it names none.
CK_ULONG DataFileNumberOf(CK_ULONG deviceRef) {
    if (!DeviceRefIs(deviceRef, DEVICE_REF_DATA_FILE)) return 0;
    return DeviceRefNumber(deviceRef);
}

// Reads the application's file list once: the smallest free data file
// number with its name, and whether `existingName` (when given) is listed.
CK_RV ScanDataFiles(void *application, const char *existingName, CK_ULONG *n, char *name,
                    bool *existingListed) {
    char *list = nullptr;
    CK_RV rv = ListFiles(application, &list);
    if (rv != CKR_OK) return rv;
    if (existingName != nullptr) *existingListed = NameListHolds(list, existingName);
    rv = CKR_DEVICE_MEMORY;
    for (CK_ULONG candidate = kLowestDataFileNumber; candidate <= kHighestDataFileNumber; candidate++) {
        DataFileName(candidate, name);
        if (NameListHolds(list, name)) continue;
        *n = candidate;
        rv = CKR_OK;
        break;
    }
    ReleaseBlock(list);
    return rv;
}

// The writers' answer to a failed scan: no free number is said as such, a
// device failure as CKR_GENERAL_ERROR.
CK_RV ScanFailure(CK_RV rv) {
    return rv == CKR_DEVICE_MEMORY ? CKR_DEVICE_MEMORY : CKR_GENERAL_ERROR;
}

// Whether the application still lists the file; true also when the list
// cannot be read, so that a refusal is never taken for a deletion.
bool StillListed(void *application, const char *name) {
    char *list = nullptr;
    if (ListFiles(application, &list) != CKR_OK) return true;
    const bool listed = NameListHolds(list, name);
    ReleaseBlock(list);
    return listed;
}

// Creates the file and writes the whole contents into it: everything behind
// the count first, then the count, so that a write stopped anywhere leaves a
// file that reads as unfinished (a zero count with bytes behind it), never
// as an object with values missing. A file created but not written holds no
// object, so it is deleted again; one that cannot be deleted either is left
// to the next write of this process (no load shows it meanwhile). *taken
// tells a creation the device refused because the name is listed now: a
// writer that does not take turns made that file since the scan.
CK_RV WriteNewDataFile(CK_SLOT_ID slotID, void *application, CK_ULONG n, char *name, CK_BYTE *contents,
                       CK_ULONG size, bool *taken) {
    const ULONG fileSize = static_cast<ULONG>(size);  // EncodeDataFile keeps a file within 32 bits
    const ULONG countWidth = static_cast<ULONG>(kDataFileCountWidth);
    *taken = false;
    ULONG result = device::SKF_CreateFile(application, name, fileSize, kDataFileRights, kDataFileRights);
    if (device::DeviceFailed(result)) {
        *taken = StillListed(application, name);
        // A file of a writer that takes no turns: this process's view of the
        // files is behind the token.
        if (*taken) ForgetTokenView(slotID);
        return device::ResultRv(device::DEVICE_PURPOSE_WRITE_DATA_FILE, result);
    }
    NoteDataFileListed(slotID, n, true);
    result =
        device::SKF_WriteFile(application, name, countWidth, contents + countWidth, fileSize - countWidth);
    if (!device::DeviceFailed(result))
        result = device::SKF_WriteFile(application, name, 0, contents, countWidth);
    if (device::DeviceFailed(result)) {
        if (device::DeviceFailed(device::SKF_DeleteFile(application, name)))
            RecordUnfinishedFile(slotID, n);
        else
            NoteDataFileListed(slotID, n, false);
        return device::ResultRv(device::DEVICE_PURPOSE_WRITE_DATA_FILE, result);
    }
    return CKR_OK;
}

// How many free numbers a new file tries when others keep taking the one
// it chose.
constexpr int kCreateAttempts = 8;

// Writes the contents into a new file under the free number *n (name
// `name`), and when another writer has just taken that number, under the
// next free one: *n and `name` end as the file written.
CK_RV WriteIntoFreeFile(CK_SLOT_ID slotID, void *application, CK_ULONG *n, char *name, CK_BYTE *contents,
                        CK_ULONG size) {
    for (int attempt = 1;; attempt++) {
        bool taken = false;
        CK_RV rv = WriteNewDataFile(slotID, application, *n, name, contents, size, &taken);
        if (rv == CKR_OK || !taken || attempt == kCreateAttempts) return rv;
        rv = ScanDataFiles(application, nullptr, n, name, nullptr);
        if (rv != CKR_OK) return ScanFailure(rv);
    }
}

// The writer's record of the file the object now has.
void NoteWrittenFile(DATA_FILE_WRITTEN *written, CK_ULONG n, const DATA_FILE_IDENTITY &identity,
                     const CK_BYTE digest[kDataFileDigestSize]) {
    written->copy.deviceRef = DeviceRef(DEVICE_REF_DATA_FILE, n);
    memcpy(written->copy.digest, digest, sizeof written->copy.digest);
    memcpy(written->identity, identity.id, sizeof written->identity);
}

// Reads the object's file and checks that it still holds the bytes the
// object last saw. CKR_OK, with the file's identity (if it has one) in
// *identity; CKR_OBJECT_HANDLE_INVALID when the file is gone or holds other
// bytes (the object's copy is stale: another process rewrote, removed or
// reused the file); CKR_GENERAL_ERROR when it cannot be read.
CK_RV CheckSeenFile(void *application, const DATA_FILE_COPY *seen, const char *name, bool listed,
                    DATA_FILE_IDENTITY *identity, bool *hasIdentity) {
    if (!listed) return CKR_OBJECT_HANDLE_INVALID;
    DATA_OBJECT_DESC *description = nullptr;
    bool unfinished = false;
    CK_BYTE digest[kDataFileDigestSize];
    CK_RV rv = ReadDataFileContents(application, name, &description, &unfinished, digest);
    if (rv == CKR_DATA_INVALID) return CKR_OBJECT_HANDLE_INVALID;
    if (rv != CKR_OK) return CKR_GENERAL_ERROR;
    const bool same = memcmp(digest, seen->digest, sizeof seen->digest) == 0;
    *hasIdentity = description->hasIdentity == CK_TRUE;
    if (*hasIdentity) *identity = description->identity;
    FreeDataObjectDesc(description);
    return same ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

// A new object's identity: a random identifier, the first generation.
CK_RV NewIdentity(DATA_FILE_IDENTITY *identity) {
    *identity = DATA_FILE_IDENTITY{};
    identity->generation = 1;
    return RAND_bytes(identity->id, sizeof identity->id) == 1 ? CKR_OK : CKR_GENERAL_ERROR;
}

// The file's contents with its identity, and their digest for the object.
CK_RV EncodeRecord(const DATA_FILE_IDENTITY &identity, const DATA_OBJECT_RECORD &record, HeldBlock *contents,
                   CK_ULONG *size, CK_BYTE digest[kDataFileDigestSize]) {
    if (EncodeIdentifiedDataFile(identity, record.label.pointer, record.label.length,
                                 record.application.pointer, record.application.length,
                                 record.objectId.pointer, record.objectId.length, record.value.pointer,
                                 record.value.length, contents->out(), size) != CKR_OK)
        return CKR_GENERAL_ERROR;
    return DataFileDigest(contents->bytes(), *size, digest) == CKR_OK ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

CK_RV FindFreeDataFileNumber(void *application, CK_ULONG *n, char name[DATA_FILE_NAME_SIZE]) {
    if (n == nullptr || name == nullptr) return CKR_ARGUMENTS_BAD;
    return ScanDataFiles(application, nullptr, n, name, nullptr);
}

CK_RV CreateDataFile(const char *deviceName, const DATA_OBJECT_RECORD *record, DATA_FILE_WRITTEN *written) {
    if (record == nullptr || written == nullptr) return CKR_GENERAL_ERROR;
    DATA_FILE_IDENTITY identity;
    HeldBlock contents;
    CK_ULONG size = 0;
    CK_BYTE digest[kDataFileDigestSize];
    CK_RV rv = NewIdentity(&identity);
    if (rv == CKR_OK) rv = EncodeRecord(identity, *record, &contents, &size, digest);
    if (rv != CKR_OK) return rv;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    RemoveLeftoverFiles(token.slotID(), token.handle());
    CK_ULONG n = 0;
    char name[DATA_FILE_NAME_SIZE];
    rv = FindFreeDataFileNumber(token.handle(), &n, name);
    if (rv != CKR_OK) return ScanFailure(rv);
    rv = WriteIntoFreeFile(token.slotID(), token.handle(), &n, name, contents.bytes(), size);
    if (rv != CKR_OK) return rv;
    NoteWrittenFile(written, n, identity, digest);
    return CKR_OK;
}

// The device offers no way to replace a file's contents in one step: a file
// deleted and created again under its own number would leave the token
// without the object whenever the creation or the write fails. So the new
// contents, the next generation of the object's identity, go to a file of
// their own under a free number first, and only once that file is complete
// is the old one deleted; the object's deviceRef then follows its file. A
// failure before that point leaves the old file as it was; a failure to
// delete the old file takes the new one away again, so the token never holds
// the object twice either (and should that fail too, or the process stop
// between the two, the next load shows the newer copy only). Nothing is
// written unless the old file still holds what the object last saw.
CK_RV RewriteDataFile(const char *deviceName, const DATA_FILE_COPY *seen, const DATA_OBJECT_RECORD *record,
                      DATA_FILE_WRITTEN *written) {
    const CK_ULONG oldNumber = seen != nullptr ? DataFileNumberOf(seen->deviceRef) : 0;
    if (oldNumber == 0 || record == nullptr || written == nullptr) return CKR_GENERAL_ERROR;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    RemoveLeftoverFiles(token.slotID(), token.handle());
    char oldName[DATA_FILE_NAME_SIZE], newName[DATA_FILE_NAME_SIZE];
    DataFileName(oldNumber, oldName);
    CK_ULONG newNumber = 0;
    bool oldListed = false;
    CK_RV rv = ScanDataFiles(token.handle(), oldName, &newNumber, newName, &oldListed);
    if (rv != CKR_OK && rv != CKR_DEVICE_MEMORY) return ScanFailure(rv);
    DATA_FILE_IDENTITY identity;
    bool hasIdentity = false;
    CK_RV check = CheckSeenFile(token.handle(), seen, oldName, oldListed, &identity, &hasIdentity);
    if (check != CKR_OK) return check;
    if (rv != CKR_OK) return ScanFailure(rv);
    // A file of another program gets an identity of its own now.
    if (hasIdentity)
        identity.generation++;
    else if (NewIdentity(&identity) != CKR_OK)
        return CKR_GENERAL_ERROR;
    identity.replacedNumber = oldNumber;
    memcpy(identity.replacedDigest, seen->digest, sizeof identity.replacedDigest);
    HeldBlock contents;
    CK_ULONG size = 0;
    CK_BYTE digest[kDataFileDigestSize];
    rv = EncodeRecord(identity, *record, &contents, &size, digest);
    if (rv == CKR_OK)
        rv = WriteIntoFreeFile(token.slotID(), token.handle(), &newNumber, newName, contents.bytes(), size);
    if (rv != CKR_OK) return rv;
    // An old file already gone (another process removed it just now) needs
    // no deletion: the new file is then the object's only copy.
    // A new file that cannot be taken away either is this process's next
    // write's to remove; a load meanwhile shows it, the newer generation,
    // as the object's only copy.
    const ULONG deleted = device::SKF_DeleteFile(token.handle(), oldName);
    if (device::DeviceFailed(deleted) && StillListed(token.handle(), oldName)) {
        if (device::DeviceFailed(device::SKF_DeleteFile(token.handle(), newName)))
            RecordSupersededFile(token.slotID(), newNumber, digest, oldNumber, seen->digest);
        else
            NoteDataFileListed(token.slotID(), newNumber, false);
        return device::ResultRv(device::DEVICE_PURPOSE_WRITE_DATA_FILE, deleted);
    }
    NoteDataFileListed(token.slotID(), oldNumber, false);
    NoteWrittenFile(written, newNumber, identity, digest);
    return CKR_OK;
}

CK_RV DeleteDataFile(const char *deviceName, const DATA_FILE_COPY *seen) {
    const CK_ULONG n = seen != nullptr ? DataFileNumberOf(seen->deviceRef) : 0;
    if (n == 0) return CKR_GENERAL_ERROR;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    RemoveLeftoverFiles(token.slotID(), token.handle());
    // A newer copy of this object that could not be taken back would be
    // the object once this file is gone: the object stays until that copy
    // is removed.
    if (LeftoverKeptBy(token.slotID(), n)) return CKR_GENERAL_ERROR;
    char name[DATA_FILE_NAME_SIZE];
    DataFileName(n, name);
    DATA_FILE_IDENTITY identity;
    bool hasIdentity = false;
    CK_RV rv =
        CheckSeenFile(token.handle(), seen, name, StillListed(token.handle(), name), &identity, &hasIdentity);
    if (rv != CKR_OK) return rv;
    // A refused deletion is asked about once more through the file list: a
    // file no longer listed was removed by another program just now, and
    // what the deletion was for is done. A file still listed, or a list
    // that cannot be read, is a refusal.
    const ULONG deleted = device::SKF_DeleteFile(token.handle(), name);
    if (device::DeviceFailed(deleted) && StillListed(token.handle(), name))
        return device::ResultRv(device::DEVICE_PURPOSE_WRITE_DATA_FILE, deleted);
    NoteDataFileListed(token.slotID(), n, false);
    return CKR_OK;
}
