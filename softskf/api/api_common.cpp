/*
 * Turns what callers pass in (handles, names, PINs, output buffers) into checked values and SAR
 * codes. ResolveHandle runs before work on a handle, since it yields the entry and device record
 * the later steps use. CopyNameList flattens its list and hands it to CopyOut, so both keep one
 * length rule.
 */
#include "softskf/api/api_common.h"

#include <openssl/crypto.h>
#include <string.h>

#include "softskf/api/key_cache.h"

namespace softskf {

// An unknown handle leaves *entry null, but a failed device or container check leaves it set, so
// callers must go by the return code.
ULONG ResolveHandle(HANDLE handle, HandleKind kind, HandleEntry **entry, DeviceRecord *device) {
    *entry = FindHandle(handle, kind);
    if (*entry == nullptr) return SAR_INVALIDHANDLEERR;
    ULONG rv = CheckDeviceLive(**entry, device);
    if (rv != SAR_OK || kind != HandleKind::kContainer) return rv;
    // A container deleted since the handle was opened (here or by another
    // process) leaves a handle that names nothing.
    ContainerRecord container;
    Lookup found = CachedContainerById(*(*entry)->store, (*entry)->containerId, &container);
    if (found == Lookup::kError) return SAR_FAIL;
    return found == Lookup::kMissing ? SAR_INVALIDHANDLEERR : SAR_OK;
}

ULONG CopyOut(std::span<const uint8_t> data, BYTE *out, ULONG *length) {
    if (length == nullptr) return SAR_INVALIDPARAMERR;
    ULONG needed = static_cast<ULONG>(data.size());
    if (out == nullptr) {
        *length = needed;
        return SAR_OK;
    }
    if (*length < needed) {
        *length = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (!data.empty()) memcpy(out, data.data(), data.size());
    *length = needed;
    return SAR_OK;
}

ULONG CopyNameList(const std::vector<std::string> &names, LPSTR out, ULONG *length) {
    std::vector<char> list = NameList(names);
    return CopyOut(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(list.data()), list.size()),
                   reinterpret_cast<BYTE *>(out), length);
}

ULONG ReadName(const char *name, size_t maxLength, std::string *out) {
    if (name == nullptr) return SAR_INVALIDPARAMERR;
    // The extra byte tells a longest valid name from one too long: with a limit of 32, a 40-byte
    // name counts as 33 and is refused.
    size_t length = strnlen(name, maxLength + 1);
    if (length == 0 || length > maxLength) return SAR_NAMELENERR;
    out->assign(name, length);
    return SAR_OK;
}

ULONG ReadPin(const char *pin, std::string *out) {
    if (pin == nullptr) return SAR_INVALIDPARAMERR;
    size_t length = strnlen(pin, kMaxPinLength + 1);
    if (length == 0 || length > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    // Room for the longest PIN is taken before any byte goes in, so the assignment does not have
    // to reallocate.
    out->reserve(kMaxPinLength + 1);
    out->assign(pin, length);
    return SAR_OK;
}

PinText::~PinText() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
}

}  // namespace softskf
