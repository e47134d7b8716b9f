// Container functions: list, create, delete, open, close, type,
// certificates.
#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/key_cache.h"
#include "softskf/api/security_state.h"
#include "softskf/store/store.h"

using namespace softskf;

namespace {

// In bytes: SKF_ImportCertificate accepts exactly 65536 and refuses 65537 with SAR_INDATALENERR.
constexpr ULONG kMaxCertificateLength = 64 * 1024;

// Any nonzero flag selects the signing use, not just TRUE. Import and export both map the flag
// here, so a certificate is found again under the use it was stored with.
int UsageOf(BOOL bSignFlag) {
    return bSignFlag != FALSE ? kSignUsage : kExchangeUsage;
}

// A new handle of the container, under the application handle.
HCONTAINER AddContainerHandle(HAPPLICATION hApplication, const HandleEntry &application,
                              int64_t containerId) {
    HandleEntry child;
    child.kind = HandleKind::kContainer;
    child.parent = reinterpret_cast<uintptr_t>(hApplication);
    child.store = application.store;
    child.deviceId = application.deviceId;
    child.plugGeneration = application.plugGeneration;
    child.applicationId = application.applicationId;
    child.containerId = containerId;
    return AddHandle(std::move(child));
}

// The application handle and a container name of it, for a change that
// needs the user PIN verified in this process.
ULONG ResolveForUserChange(HAPPLICATION hApplication, LPSTR szContainerName, HandleEntry **entry,
                           std::string *name) {
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, entry, &device);
    if (rv != SAR_OK) return rv;
    if ((rv = ReadName(szContainerName, kMaxContainerNameLength, name)) != SAR_OK) return rv;
    if (UserAppKey((*entry)->store->path(), device, (*entry)->applicationId) == nullptr)
        return SAR_USER_NOT_LOGGED_IN;
    return SAR_OK;
}

}  // namespace

extern "C" {

SOFTSKF_EXPORT ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                              ULONG *pulSize) {
    ApiCall call("SKF_EnumContainer");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<std::string> names;
    if (!CachedContainerNames(*entry->store, entry->applicationId, &names)) return SAR_FAIL;
    return CopyNameList(names, szContainerName, pulSize);
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                              HCONTAINER *phContainer) {
    ApiCall call("SKF_OpenContainer");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    std::string name;
    if ((rv = ReadName(szContainerName, kMaxContainerNameLength, &name)) != SAR_OK) return rv;
    if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
    ContainerRecord container;
    Lookup found = CachedContainer(*entry->store, entry->applicationId, name, &container);
    if (found != Lookup::kFound) return found == Lookup::kMissing ? SAR_INVALIDPARAMERR : SAR_FAIL;
    *phContainer = AddContainerHandle(hApplication, *entry, container.id);
    return SAR_OK;
}

// Makes an empty container at the end of the application's list and opens
// it. An existing name gives SAR_FAIL and changes nothing.
SOFTSKF_EXPORT ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                                HCONTAINER *phContainer) {
    ApiCall call("SKF_CreateContainer");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    std::string name;
    ULONG rv = ResolveForUserChange(hApplication, szContainerName, &entry, &name);
    if (rv != SAR_OK) return rv;
    if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
    int64_t id = 0;
    rv = CreateContainerRow(entry->store->db(), entry->applicationId, name, &id);
    InvalidateCache(*entry->store);
    if (rv != SAR_OK) return rv;
    *phContainer = AddContainerHandle(hApplication, *entry, id);
    return SAR_OK;
}

// Deletes the container with its key pairs and certificates. Handles of it
// that are still open answer SAR_INVALIDHANDLEERR from then on (closing
// them still works); its unsealed keys leave the cache.
SOFTSKF_EXPORT ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    ApiCall call("SKF_DeleteContainer");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    std::string name;
    ULONG rv = ResolveForUserChange(hApplication, szContainerName, &entry, &name);
    if (rv != SAR_OK) return rv;
    Lookup removed = DeleteContainerRow(entry->store->db(), entry->applicationId, name);
    InvalidateCache(*entry->store);
    if (removed != Lookup::kFound) return removed == Lookup::kMissing ? SAR_INVALIDPARAMERR : SAR_FAIL;
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    ApiCall call("SKF_CloseContainer");
    if (call.injected() != SAR_OK) return call.injected();
    return CloseHandleTree(hContainer, HandleKind::kContainer) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// In the device's numbering (store/model.h ContainerTypes): legacy 0 no key
// pair or one that is not RSA, 1 RSA-1024, 2 RSA-2048; GM/T 0016's 0 no key
// pair, 1 RSA, 2 ECC. The signing pair decides when there is one, else the
// encryption pair.
SOFTSKF_EXPORT ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType) {
    ApiCall call("SKF_GetContainerType");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hContainer, HandleKind::kContainer, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
    CachedKeyPair *pair = GetKeyPair(*entry->store, entry->containerId, kSignUsage, &rv);
    if (pair == nullptr && rv == SAR_KEYNOTFOUNTERR)
        pair = GetKeyPair(*entry->store, entry->containerId, kExchangeUsage, &rv);
    if (pair == nullptr && rv != SAR_KEYNOTFOUNTERR) return rv;
    ULONG type = 0;
    if (pair != nullptr && device.containerTypes == ContainerTypes::kGmt)
        type = pair->algorithm == SGD_RSA ? 1 : 2;
    else if (pair != nullptr && pair->algorithm == SGD_RSA)
        type = pair->bits == 1024 ? 1 : pair->bits == 2048 ? 2 : 0;
    *pulContainerType = type;
    return SAR_OK;
}

// Stores the bytes as given, in place of the container's certificate of
// that use; they are not parsed.
SOFTSKF_EXPORT ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                                  ULONG ulCertLen) {
    ApiCall call("SKF_ImportCertificate");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hContainer, HandleKind::kContainer, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pbCert == nullptr || ulCertLen == 0) return SAR_INVALIDPARAMERR;
    if (ulCertLen > kMaxCertificateLength) return SAR_INDATALENERR;
    sqlite3 *db = entry->store->db();
    Transaction transaction(db);
    if (!transaction.begun() ||
        !StoreCertificateInTransaction(db, entry->containerId, UsageOf(bSignFlag),
                                       std::span(pbCert, ulCertLen)) ||
        !transaction.Commit())
        return SAR_FAIL;
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                                  ULONG *pulCertLen) {
    ApiCall call("SKF_ExportCertificate");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hContainer, HandleKind::kContainer, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> der;
    Lookup found = LoadCertificate(entry->store->db(), entry->containerId, UsageOf(bSignFlag), &der);
    if (found != Lookup::kFound) return found == Lookup::kMissing ? SAR_CERTNOTFOUNTERR : SAR_FAIL;
    return CopyOut(der, pbCert, pulCertLen);
}

}  // extern "C"
