#include "storage/device_ref.h"
#include "storage/token_loader.h"
#include "storage/token_writer.h"

namespace {
CK_RV CheckKind(CK_ULONG deviceRef, DEVICE_REF_KIND kind) {
    return DeviceRefIs(deviceRef, kind) ? CKR_OK : CKR_GENERAL_ERROR;
}
}  // namespace

CK_RV CheckCertificateRef(CK_ULONG deviceRef) {
    return CheckKind(deviceRef, DEVICE_REF_CERTIFICATE);
}
CK_RV CheckPublicKeyRef(CK_ULONG deviceRef) {
    return CheckKind(deviceRef, DEVICE_REF_PUBLIC_KEY);
}
CK_RV CheckPrivateKeyRef(CK_ULONG deviceRef) {
    return CheckKind(deviceRef, DEVICE_REF_PRIVATE_KEY);
}
