// Device functions: enumeration, connection, information, device
// authentication and random numbers.
#include <openssl/crypto.h>
#include <string.h>

#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/handles.h"
#include "softskf/api/key_cache.h"
#include "softskf/api/library_store.h"
#include "softskf/crypto/pin_secret.h"

using namespace softskf;

namespace {

// Writes exactly fieldLength bytes. In a 32-byte field, a 5-byte value is followed by 27 zeros,
// and a 40-byte value is cut to its first 32 bytes.
void CopyField(char *field, size_t fieldLength, const std::string &value) {
    // The device's fixed-width text fields are zero-filled; a value as long
    // as its field fills it without a terminator.
    memset(field, 0, fieldLength);
    memcpy(field, value.data(),  // NOLINT(bugprone-not-null-terminated-result)
           value.size() < fieldLength ? value.size() : fieldLength);
}

// Mixes values of the device record (texts, versions) with fixed ones that are the same for every
// device (capabilities, buffer sizes, total space).
void FillDevInfo(Store &store, const DeviceRecord &device, DEVINFO *info) {
    // Members not set below are left reading as zero instead of holding whatever the caller's
    // memory had.
    memset(info, 0, sizeof *info);
    info->Version = {1, 0};
    CopyField(info->Manufacturer, sizeof info->Manufacturer, device.manufacturer);
    CopyField(info->Issuer, sizeof info->Issuer, device.issuer);
    CopyField(info->Label, sizeof info->Label, device.label);
    CopyField(info->SerialNumber, sizeof info->SerialNumber, device.serial);
    info->HWVersion = {device.hwMajor, device.hwMinor};
    info->FirmwareVersion = {device.fwMajor, device.fwMinor};
    // Each capability word is a bit mask: the algorithm identifiers are combined with OR, so a
    // caller tests for one with AND.
    info->AlgSymCap = SGD_SM1_ECB | SGD_SM1_CBC | SGD_SM4_ECB | SGD_SM4_CBC;
    info->AlgAsymCap = SGD_RSA | SGD_SM2_1;
    info->AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
    info->DevAuthAlgId = SGD_SM4_ECB;
    int64_t used = 0;
    CachedUsedFileSpace(store, device.id, &used);
    info->TotalSpace = kTotalSpace;
    // The comparison is made in signed 64 bits before the unsigned subtraction, which would wrap
    // to a huge number if more were used than the total: with a total of 1000 and 1200 used, the
    // answer is 0.
    info->FreeSpace = used >= static_cast<int64_t>(kTotalSpace) ? 0 : kTotalSpace - static_cast<ULONG>(used);
    info->MaxECCBufferSize = 4096;
    info->MaxBufferSize = 65536;
}

}  // namespace

extern "C" {

// Needs no handle, so it takes the store from CurrentStore instead of an entry. Any nonzero
// bPresent counts as true.
SOFTSKF_EXPORT ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize) {
    ApiCall call("SKF_EnumDev");
    if (call.injected() != SAR_OK) return call.injected();
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    ULONG rv = SAR_OK;
    // A null store means failure, and rv then carries the code to return.
    std::shared_ptr<Store> store = CurrentStore(&rv);
    if (!store) return rv;
    std::vector<std::string> names;
    if (!ListDeviceNames(store->db(), bPresent != FALSE, &names)) return SAR_FAIL;
    return CopyNameList(names, szNameList, pulSize);
}

// Makes the root of a handle chain: application, container and hash handles copy the store, device
// id and plug generation that are put into the entry here.
SOFTSKF_EXPORT ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
    ApiCall call("SKF_ConnectDev");
    if (call.injected() != SAR_OK) return call.injected();
    std::string name;
    ULONG rv = ReadName(szName, kMaxDeviceNameLength, &name);
    if (rv != SAR_OK) return rv;
    if (phDev == nullptr) return SAR_INVALIDPARAMERR;
    std::shared_ptr<Store> store = CurrentStore(&rv);
    if (!store) return rv;
    DeviceRecord device;
    Lookup found = CachedDeviceByName(*store, name, &device);
    if (found == Lookup::kError) return SAR_FAIL;
    // A name the store does not know is a bad parameter, while a known device that is not plugged
    // in gives SAR_DEVICE_REMOVED below.
    if (found == Lookup::kMissing) return SAR_INVALIDPARAMERR;
    if (!device.present) return SAR_DEVICE_REMOVED;
    HandleEntry entry;
    entry.kind = HandleKind::kDevice;
    // The entry holds a shared pointer, so the store lives at least as long as the handle, even if
    // CurrentStore later returns another one.
    entry.store = store;
    entry.deviceId = device.id;
    // Records which plug-in this handle belongs to, as it stood at connection.
    entry.plugGeneration = device.plugGeneration;
    *phDev = AddHandle(std::move(entry));
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
    ApiCall call("SKF_DisConnectDev");
    if (call.injected() != SAR_OK) return call.injected();
    return CloseHandleTree(hDev, HandleKind::kDevice) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo) {
    ApiCall call("SKF_GetDevInfo");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
    FillDevInfo(*entry->store, device, pDevInfo);
    return SAR_OK;
}

// The result is kept on this one device handle, not on the device: another handle of the same
// device has its own flag.
SOFTSKF_EXPORT ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen) {
    ApiCall call("SKF_DevAuth");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pbAuthData == nullptr) return SAR_INVALIDPARAMERR;
    // Both lengths are checked because the comparison reads kAuthValueLength bytes from each side.
    // A refusal here leaves the earlier authentication state as it was.
    if (ulLen != kAuthValueLength || device.authValue.size() != kAuthValueLength) return SAR_INDATALENERR;
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The flag is overwritten on each
    // comparison, so a wrong value also cancels an earlier success.
    entry->authenticated = CRYPTO_memcmp(pbAuthData, device.authValue.data(), kAuthValueLength) == 0;
    return entry->authenticated ? SAR_OK : SAR_FAIL;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
    ApiCall call("SKF_GenRandom");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    // A null buffer is accepted only for a request of zero bytes.
    if (pbRandom == nullptr && ulRandomLen != 0) return SAR_INVALIDPARAMERR;
    return RandomBytes(pbRandom, ulRandomLen) ? SAR_OK : SAR_GENRANDERR;
}

}  // extern "C"
