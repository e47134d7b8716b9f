// The certificate writer: a certificate imported as the signing certificate
// of container 1.
#include "device/device_calls.h"
#include "objects/object_store.h"
#include "storage/token_loader.h"
#include "storage/token_writer.h"
#include "storage/token_writer_access.h"

namespace {

// The container that takes application-made certificates.
constexpr CK_ULONG kCertificateContainer = 1;
// The device takes 32-bit lengths; a longer value could not be sent whole.
constexpr CK_ULONG kLongestDeviceValue = 0xFFFFFFFFUL;

}  // namespace

CK_RV StoreCertificate(const char *deviceName, OBJECT_ENTRY *entry, const void *, CK_ULONG, const void *,
                       CK_ULONG, const void *, CK_ULONG, const void *, CK_ULONG, const void *, CK_ULONG,
                       const void *value, CK_ULONG valueLen) {
    if (entry == nullptr || valueLen > kLongestDeviceValue) return CKR_GENERAL_ERROR;
    WriterApplication token(deviceName);
    if (token.handle() == nullptr) return CKR_GENERAL_ERROR;
    HCONTAINER container = OpenContainerByIndex(token.handle(), kCertificateContainer);
    if (container == nullptr) return CKR_GENERAL_ERROR;
    // The bytes go to the device as the application gave them.
    BYTE *certificate = static_cast<BYTE *>(const_cast<void *>(value));
    ULONG result = device::SKF_ImportCertificate(container, TRUE, certificate, static_cast<ULONG>(valueLen));
    device::SKF_CloseContainer(container);
    if (device::DeviceFailed(result)) return CKR_GENERAL_ERROR;
    entry->deviceRef = DEVICE_REF_CERTIFICATE + kCertificateContainer;
    return CKR_OK;
}
