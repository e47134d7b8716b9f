// Helpers shared by the exported functions: resolving handles to live
// records, copying results out under the length-query rules of the
// interface, and checking names from callers. The caller holds
// LibraryMutex() (an ApiCall is in scope).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/api/handles.h"
#include "softskf/store/model.h"

namespace softskf {

// Handle of the kind, on a device that is still plugged in; a container
// handle also of a container that still exists (SAR_INVALIDHANDLEERR once
// it is deleted).
ULONG ResolveHandle(HANDLE handle, HandleKind kind, HandleEntry **entry, DeviceRecord *device);

// Copies data out: a null buffer stores the length and succeeds; a buffer
// shorter than data (capacity *length) gives SAR_BUFFER_TOO_SMALL with the
// length stored.
ULONG CopyOut(std::span<const uint8_t> data, BYTE *out, ULONG *length);
// The same for a name list (names, zero bytes, final zero byte).
ULONG CopyNameList(const std::vector<std::string> &names, LPSTR out, ULONG *length);

// A caller's zero-terminated name of 1 to maxLength bytes. Reads at most
// maxLength + 1 bytes. SAR_INVALIDPARAMERR for null, SAR_NAMELENERR for a
// bad length.
ULONG ReadName(const char *name, size_t maxLength, std::string *out);

// A caller's PIN (1 to kMaxPinLength bytes), copied into out (a PinText's
// value, wiped when it goes).
ULONG ReadPin(const char *pin, std::string *out);

// Wipes a std::string holding a PIN when it goes.
class PinText {
public:
    PinText() = default;
    ~PinText();
    PinText(const PinText &) = delete;
    PinText &operator=(const PinText &) = delete;
    std::string value;
};

}  // namespace softskf
