// File functions. Access follows the rights of each file (and the
// application's create right for SKF_CreateFile): SECURE_ANYONE_ACCOUNT
// always, otherwise a PIN of the matching kind verified in this process.
// File names carry no meaning here.
#include <string.h>

#include <algorithm>

#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/key_cache.h"
#include "softskf/api/security_state.h"

using namespace softskf;

namespace {

// Resolves the application handle and the named file, which *file then
// points to: in the store's cache, or in *loaded. Both live until the
// function's next call on the store.
ULONG ResolveFile(HAPPLICATION hApplication, LPSTR szFileName, HandleEntry **entry, DeviceRecord *device,
                  std::vector<FileContents> *loaded, const FileContents **file) {
    // The entry and device come first, since the cache lookup needs the entry's store and
    // application id. Callers later pass both to Allowed, so they are filled in even when the file
    // turns out to be missing.
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, entry, device);
    if (rv != SAR_OK) return rv;
    std::string name;
    if ((rv = ReadName(szFileName, kMaxFileNameLength, &name)) != SAR_OK) return rv;
    const std::vector<FileContents> *files = CachedFiles(*(*entry)->store, (*entry)->applicationId, loaded);
    // A null list means the files could not be loaded. An application without files gives an empty
    // list instead and ends below in SAR_FILE_NOT_EXIST.
    if (files == nullptr) return SAR_FAIL;
    auto found = std::find_if(files->begin(), files->end(),
                              [&](const FileContents &each) { return each.record.name == name; });
    if (found == files->end()) return SAR_FILE_NOT_EXIST;
    *file = &*found;
    return SAR_OK;
}

// After a change to a file: the store's cached files and space are read
// anew (another process's change is seen through the change counter).
ULONG Changed(HandleEntry &entry, ULONG rv) {
    // Runs whatever rv says, so a failed change also drops the cached files. Callers pass the
    // changing call as the argument for rv, which C++ evaluates before this body, so the cache is
    // dropped after the change and not before it.
    InvalidateFiles(*entry.store);
    return rv;
}

// Tests one rights value against the PIN state kept for this store path, device and application.
// Callers choose the value: the application's create right, or a file's read or write right.
bool Allowed(const HandleEntry &entry, const DeviceRecord &device, ULONG rights) {
    return RightsAllow(entry.store->path(), device, entry.applicationId, rights);
}

}  // namespace

extern "C" {

// Creates a file under the application's create right, as no file record exists yet to take rights
// from. The read and write rights given here are stored with the file and govern the later calls
// on it.
SOFTSKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                           ULONG ulReadRights, ULONG ulWriteRights) {
    ApiCall call("SKF_CreateFile");
    // A result injected through ApiCall ends the function before a handle or argument is looked
    // at. The other exported functions open with the same test.
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    std::string name;
    if ((rv = ReadName(szFileName, kMaxFileNameLength, &name)) != SAR_OK) return rv;
    ApplicationRecord app;
    // The application record is read from the database for its create right, which the handle
    // entry does not supply here. A missing record is reported as SAR_FAIL too, because the handle
    // has already been resolved.
    if (LoadApplication(entry->store->db(), entry->applicationId, &app) != Lookup::kFound) return SAR_FAIL;
    if (!Allowed(*entry, device, app.createFileRights)) return SAR_USER_NOT_LOGGED_IN;
    // A name already in use or a size that does not fit is not tested in this function; the result
    // of CreateFileRow goes to the caller unchanged.
    return Changed(*entry, CreateFileRow(entry->store->db(), device.id, app.id, name, ulFileSize,
                                         ulReadRights, ulWriteRights));
}

// Deleting needs the file's write right. The right is part of the file's record, so a missing file
// is reported before a missing PIN.
SOFTSKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    ApiCall call("SKF_DeleteFile");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    std::vector<FileContents> loaded;
    const FileContents *file = nullptr;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &loaded, &file);
    if (rv != SAR_OK) return rv;
    if (!Allowed(*entry, device, file->record.writeRights)) return SAR_USER_NOT_LOGGED_IN;
    // The result is kept in a variable so that the cache can be dropped before it is translated.
    // The file pointer may refer to the cached list, so its name has to be used before
    // InvalidateFiles and not after.
    Lookup removed = DeleteFileRow(entry->store->db(), entry->applicationId, file->record.name);
    InvalidateFiles(*entry->store);
    if (removed != Lookup::kFound) return removed == Lookup::kMissing ? SAR_FILE_NOT_EXIST : SAR_FAIL;
    return SAR_OK;
}

// Lists the names of the application's files without asking for a PIN. CopyNameList deals with the
// caller's buffer and size, including a null szFileList.
SOFTSKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize) {
    ApiCall call("SKF_EnumFiles");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<FileContents> loaded;
    const std::vector<FileContents> *files = CachedFiles(*entry->store, entry->applicationId, &loaded);
    if (files == nullptr) return SAR_FAIL;
    std::vector<std::string> names;
    names.reserve(files->size());
    for (const FileContents &file : *files) names.push_back(file.record.name);
    return CopyNameList(names, szFileList, pulSize);
}

// Reports a file's attributes with no check of rights, so size and rights can be read before a PIN
// is verified.
SOFTSKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                            FILEATTRIBUTE *pFileInfo) {
    ApiCall call("SKF_GetFileInfo");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    std::vector<FileContents> loaded;
    const FileContents *file = nullptr;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &loaded, &file);
    if (rv != SAR_OK) return rv;
    if (pFileInfo == nullptr) return SAR_INVALIDPARAMERR;
    // Zeroing the structure also terminates the name, as the memcpy below copies no null
    // character. The name equals one that ReadName accepted under kMaxFileNameLength, so that
    // limit must stay below the size of FileName.
    memset(pFileInfo, 0, sizeof *pFileInfo);
    const FileRecord &record = file->record;
    memcpy(pFileInfo->FileName, record.name.data(), record.name.size());
    pFileInfo->FileSize = record.size;
    pFileInfo->ReadRights = record.readRights;
    pFileInfo->WriteRights = record.writeRights;
    return SAR_OK;
}

// Reads up to ulSize bytes from ulOffset into pbOutData, which must hold
// ulSize bytes; *pulOutLen receives the number of bytes read (with a null
// pbOutData only that number).
SOFTSKF_EXPORT ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                         ULONG ulSize, BYTE *pbOutData, ULONG *pulOutLen) {
    ApiCall call("SKF_ReadFile");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    std::vector<FileContents> loaded;
    const FileContents *file = nullptr;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &loaded, &file);
    if (rv != SAR_OK) return rv;
    if (pulOutLen == nullptr) return SAR_INVALIDPARAMERR;
    const FileRecord &record = file->record;
    if (!Allowed(*entry, device, record.readRights)) return SAR_USER_NOT_LOGGED_IN;
    // An offset equal to the size is accepted and reads zero bytes; only an offset beyond the end
    // is an error. The test also keeps the subtraction below from wrapping.
    if (ulOffset > record.size) return SAR_INDATALENERR;
    // Cuts the request at the end of the file: with size 100, offset 90 and ulSize 20, count is
    // 10. Comparing the remainder, rather than ulOffset + ulSize, avoids an overflow for a large
    // ulSize.
    ULONG count = record.size - ulOffset < ulSize ? record.size - ulOffset : ulSize;
    if (pbOutData == nullptr) {
        *pulOutLen = count;
        return SAR_OK;
    }
    // Guards the copy against contents shorter than the recorded size. The sum cannot wrap,
    // because count is at most record.size - ulOffset.
    if (file->data.size() < ulOffset + count) return SAR_READFILEERR;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) memcpy(pbOutData, file->data.data() + ulOffset, count);
    *pulOutLen = count;
    return SAR_OK;
}

// Writes bytes at an offset under the file's write right. The range is not compared with the file
// size here; WriteFileBytes gets offset and data, and its result is returned after the cache is
// dropped.
SOFTSKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                          BYTE *pbData, ULONG ulSize) {
    ApiCall call("SKF_WriteFile");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    std::vector<FileContents> loaded;
    const FileContents *file = nullptr;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &loaded, &file);
    if (rv != SAR_OK) return rv;
    // A null pointer is accepted with length 0 and becomes an empty span below.
    if (pbData == nullptr && ulSize != 0) return SAR_INVALIDPARAMERR;
    if (!Allowed(*entry, device, file->record.writeRights)) return SAR_USER_NOT_LOGGED_IN;
    return Changed(*entry, WriteFileBytes(entry->store->db(), entry->applicationId, file->record.name,
                                          ulOffset, std::span<const uint8_t>(pbData, ulSize)));
}

}  // extern "C"
