// The data-file writers: a data object's file "qz_data_<n>" created,
// rewritten and deleted.
#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "objects/object_store.h"
#include "storage/data_file_codec.h"
#include "storage/token_loader.h"
#include "storage/token_writer.h"
#include "storage/token_writer_access.h"

namespace {

// File numbers a deviceRef can carry in its low byte.
constexpr CK_ULONG kLowestDataFileNumber = 1;
constexpr CK_ULONG kHighestDataFileNumber = HIGHEST_DATA_FILE_NUMBER;
constexpr CK_ULONG kDeviceRefNumberMask = 0xFF;
// Data files are readable and writable by anyone (SECURE_ANYONE_ACCOUNT):
// the token load reads them before any login.
constexpr ULONG kDataFileRights = SECURE_ANYONE_ACCOUNT;

// Whether a name list (zero-terminated names ended by an empty one) holds
// the name, compared whole.
bool ListHolds(const char *list, const char *name) {
    for (const char *at = list; *at != '\0'; at += strlen(at) + 1)
        if (strcmp(at, name) == 0) return true;
    return false;
}

// The file number a data object's deviceRef names, or 0 when it names none.
CK_ULONG DataFileNumberOf(CK_ULONG deviceRef) {
    if ((deviceRef & ~kDeviceRefNumberMask) != DEVICE_REF_DATA_FILE) return 0;
    return deviceRef & kDeviceRefNumberMask;
}

// Reads the application's file list once: the smallest free data file
// number with its name, and whether `existingName` (when given) is listed.
CK_RV ScanDataFiles(void *application, const char *existingName, CK_ULONG *n, char *name,
                    bool *existingListed) {
    char *list = nullptr;
    CK_RV rv = ListFiles(application, &list);
    if (rv != CKR_OK) return rv;
    if (existingName != nullptr) *existingListed = ListHolds(list, existingName);
    rv = CKR_DEVICE_MEMORY;
    for (CK_ULONG candidate = kLowestDataFileNumber; candidate <= kHighestDataFileNumber; candidate++) {
        DataFileName(candidate, name);
        if (ListHolds(list, name)) continue;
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

// Creates the file and writes the whole contents into it. A file created
// but not written holds no object, so it is deleted again: the next load
// would otherwise read it as a data object that nobody made.
CK_RV WriteNewDataFile(void *application, char *name, CK_BYTE *contents, CK_ULONG size) {
    const ULONG fileSize = static_cast<ULONG>(size);  // EncodeDataFile keeps a file within 32 bits
    if (device::DeviceFailed(
            device::SKF_CreateFile(application, name, fileSize, kDataFileRights, kDataFileRights)))
        return CKR_GENERAL_ERROR;
    if (device::DeviceFailed(device::SKF_WriteFile(application, name, 0, contents, fileSize))) {
        device::SKF_DeleteFile(application, name);
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

}  // namespace

CK_RV FindFreeDataFileNumber(void *application, CK_ULONG *n, char name[DATA_FILE_NAME_SIZE]) {
    if (n == nullptr || name == nullptr) return CKR_ARGUMENTS_BAD;
    return ScanDataFiles(application, nullptr, n, name, nullptr);
}

CK_RV CreateDataFile(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                     const void *application, CK_ULONG applicationLen, const void *objectId,
                     CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen) {
    if (entry == nullptr) return CKR_GENERAL_ERROR;
    HeldBlock contents;
    CK_ULONG size = 0;
    if (EncodeDataFile(label, labelLen, application, applicationLen, objectId, objectIdLen, value, valueLen,
                       contents.out(), &size) != CKR_OK)
        return CKR_GENERAL_ERROR;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    CK_ULONG n = 0;
    char name[DATA_FILE_NAME_SIZE];
    CK_RV rv = FindFreeDataFileNumber(token.handle(), &n, name);
    if (rv != CKR_OK) return ScanFailure(rv);
    rv = WriteNewDataFile(token.handle(), name, contents.bytes(), size);
    if (rv == CKR_OK) entry->deviceRef = DEVICE_REF_DATA_FILE + n;
    return rv;
}

// The device offers no way to replace a file's contents in one step: a file
// deleted and created again under its own number would leave the token
// without the object whenever the creation or the write fails. So the new
// contents go to a file of their own under a free number first, and only
// once that file is complete is the old one deleted; the object's deviceRef
// then follows its file. A failure before that point leaves the old file as
// it was; a failure to delete the old file takes the new one away again, so
// the token never holds the object twice either.
CK_RV RewriteDataFile(const char *deviceName, OBJECT_ENTRY *entry, const void *label, CK_ULONG labelLen,
                      const void *application, CK_ULONG applicationLen, const void *objectId,
                      CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen) {
    const CK_ULONG oldNumber = entry != nullptr ? DataFileNumberOf(entry->deviceRef) : 0;
    if (oldNumber == 0) return CKR_GENERAL_ERROR;
    HeldBlock contents;
    CK_ULONG size = 0;
    if (EncodeDataFile(label, labelLen, application, applicationLen, objectId, objectIdLen, value, valueLen,
                       contents.out(), &size) != CKR_OK)
        return CKR_GENERAL_ERROR;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    char oldName[DATA_FILE_NAME_SIZE], newName[DATA_FILE_NAME_SIZE];
    DataFileName(oldNumber, oldName);
    CK_ULONG newNumber = 0;
    bool oldListed = false;
    CK_RV rv = ScanDataFiles(token.handle(), oldName, &newNumber, newName, &oldListed);
    if (rv != CKR_OK) return ScanFailure(rv);
    rv = WriteNewDataFile(token.handle(), newName, contents.bytes(), size);
    if (rv != CKR_OK) return rv;
    // An old file that is no longer listed (removed by another program) needs
    // no deletion: the new file is then the object's only copy.
    if (oldListed && device::DeviceFailed(device::SKF_DeleteFile(token.handle(), oldName))) {
        device::SKF_DeleteFile(token.handle(), newName);
        return CKR_GENERAL_ERROR;
    }
    entry->deviceRef = DEVICE_REF_DATA_FILE + newNumber;
    return CKR_OK;
}

CK_RV DeleteDataFile(const char *deviceName, CK_ULONG n) {
    if (n < kLowestDataFileNumber || n > kHighestDataFileNumber) return CKR_GENERAL_ERROR;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    char name[DATA_FILE_NAME_SIZE];
    DataFileName(n, name);
    if (!device::DeviceFailed(device::SKF_DeleteFile(token.handle(), name))) return CKR_OK;
    // A refused deletion is asked about once more through the file list: a
    // file no longer listed was removed by another program, and what the
    // deletion was for is done (no later load shows the object). A file
    // still listed, or a list that cannot be read, is a refusal.
    char *list = nullptr;
    if (ListFiles(token.handle(), &list) != CKR_OK) return CKR_GENERAL_ERROR;
    const bool gone = !ListHolds(list, name);
    ReleaseBlock(list);
    return gone ? CKR_OK : CKR_GENERAL_ERROR;
}
