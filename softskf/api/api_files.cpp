// File functions. Access follows the rights of each file (and the
// application's create right for SKF_CreateFile): SECURE_ANYONE_ACCOUNT
// always, otherwise a PIN of the matching kind verified in this process.
// File names carry no meaning here.
#include <string.h>

#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/security_state.h"

using namespace softskf;

namespace {

// Resolves the application handle and the named file.
ULONG ResolveFile(HAPPLICATION hApplication, LPSTR szFileName, HandleEntry **entry, DeviceRecord *device,
                  FileRecord *file) {
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, entry, device);
    if (rv != SAR_OK) return rv;
    std::string name;
    if ((rv = ReadName(szFileName, kMaxFileNameLength, &name)) != SAR_OK) return rv;
    Lookup found = FindFile((*entry)->store->db(), (*entry)->applicationId, name, file);
    if (found != Lookup::kFound) return found == Lookup::kMissing ? SAR_FILE_NOT_EXIST : SAR_FAIL;
    return SAR_OK;
}

bool Allowed(const HandleEntry &entry, const DeviceRecord &device, ULONG rights) {
    return RightsAllow(entry.store->path(), device, entry.applicationId, rights);
}

}  // namespace

extern "C" {

SOFTSKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                           ULONG ulReadRights, ULONG ulWriteRights) {
    ApiCall call("SKF_CreateFile");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    std::string name;
    if ((rv = ReadName(szFileName, kMaxFileNameLength, &name)) != SAR_OK) return rv;
    ApplicationRecord app;
    if (LoadApplication(entry->store->db(), entry->applicationId, &app) != Lookup::kFound) return SAR_FAIL;
    if (!Allowed(*entry, device, app.createFileRights)) return SAR_USER_NOT_LOGGED_IN;
    return CreateFileRow(entry->store->db(), device.id, app.id, name, ulFileSize, ulReadRights,
                         ulWriteRights);
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    ApiCall call("SKF_DeleteFile");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    FileRecord file;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &file);
    if (rv != SAR_OK) return rv;
    if (!Allowed(*entry, device, file.writeRights)) return SAR_USER_NOT_LOGGED_IN;
    Lookup removed = DeleteFileRow(entry->store->db(), entry->applicationId, file.name);
    if (removed != Lookup::kFound) return removed == Lookup::kMissing ? SAR_FILE_NOT_EXIST : SAR_FAIL;
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize) {
    ApiCall call("SKF_EnumFiles");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<std::string> names;
    if (!ListFileNames(entry->store->db(), entry->applicationId, &names)) return SAR_FAIL;
    return CopyNameList(names, szFileList, pulSize);
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                            FILEATTRIBUTE *pFileInfo) {
    ApiCall call("SKF_GetFileInfo");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    FileRecord file;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &file);
    if (rv != SAR_OK) return rv;
    if (pFileInfo == nullptr) return SAR_INVALIDPARAMERR;
    memset(pFileInfo, 0, sizeof *pFileInfo);
    memcpy(pFileInfo->FileName, file.name.data(), file.name.size());
    pFileInfo->FileSize = file.size;
    pFileInfo->ReadRights = file.readRights;
    pFileInfo->WriteRights = file.writeRights;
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
    FileRecord file;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &file);
    if (rv != SAR_OK) return rv;
    if (pulOutLen == nullptr) return SAR_INVALIDPARAMERR;
    if (!Allowed(*entry, device, file.readRights)) return SAR_USER_NOT_LOGGED_IN;
    if (ulOffset > file.size) return SAR_INDATALENERR;
    ULONG count = file.size - ulOffset < ulSize ? file.size - ulOffset : ulSize;
    if (pbOutData == nullptr) {
        *pulOutLen = count;
        return SAR_OK;
    }
    std::vector<uint8_t> data;
    if (ReadFileBytes(entry->store->db(), file.id, &data) != Lookup::kFound || data.size() < ulOffset + count)
        return SAR_READFILEERR;
    if (count > 0) memcpy(pbOutData, data.data() + ulOffset, count);
    *pulOutLen = count;
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                          BYTE *pbData, ULONG ulSize) {
    ApiCall call("SKF_WriteFile");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    FileRecord file;
    ULONG rv = ResolveFile(hApplication, szFileName, &entry, &device, &file);
    if (rv != SAR_OK) return rv;
    if (pbData == nullptr && ulSize != 0) return SAR_INVALIDPARAMERR;
    if (!Allowed(*entry, device, file.writeRights)) return SAR_USER_NOT_LOGGED_IN;
    return WriteFileBytes(entry->store->db(), entry->applicationId, file.name, ulOffset,
                          std::span<const uint8_t>(pbData, ulSize));
}

}  // extern "C"
