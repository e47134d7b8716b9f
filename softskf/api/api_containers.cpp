// Container functions: list, open, close, type, certificates.
#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/key_cache.h"
#include "softskf/store/store.h"

using namespace softskf;

namespace {

constexpr ULONG kMaxCertificateLength = 64 * 1024;

int UsageOf(BOOL bSignFlag) {
    return bSignFlag != FALSE ? kSignUsage : kExchangeUsage;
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
    HandleEntry child;
    child.kind = HandleKind::kContainer;
    child.parent = reinterpret_cast<uintptr_t>(hApplication);
    child.store = entry->store;
    child.deviceId = entry->deviceId;
    child.plugGeneration = entry->plugGeneration;
    child.applicationId = entry->applicationId;
    child.containerId = container.id;
    *phContainer = AddHandle(std::move(child));
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    ApiCall call("SKF_CloseContainer");
    if (call.injected() != SAR_OK) return call.injected();
    return CloseHandleTree(hContainer, HandleKind::kContainer) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// 0: no key pair, or one that is not RSA; 1: RSA-1024; 2: RSA-2048. The
// signing pair decides when there is one, else the encryption pair.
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
    if (pair != nullptr && pair->algorithm == SGD_RSA)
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
