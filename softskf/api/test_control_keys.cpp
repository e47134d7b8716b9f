// The test control that reads a container's private key in the clear
// (softskf_test_private_key in softskf_control.h). It asks the store
// directly, not the key cache, so what it reads never changes what the
// cache holds for the SKF calls.
#include <openssl/x509.h>

#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/library_store.h"
#include "softskf/api/security_state.h"
#include "softskf/api/softskf_control.h"
#include "softskf/crypto/key_material.h"
#include "softskf/store/model.h"

using namespace softskf;

namespace {

ULONG LookupResult(Lookup lookup) {
    return lookup == Lookup::kMissing ? SAR_INVALIDPARAMERR : SAR_FAIL;
}

// The unsealed private key of the named container's pair of that usage.
ULONG OpenPrivateKey(Store &store, const char *deviceName, const char *containerName, int usage,
                     PkeyPtr *key) {
    sqlite3 *db = store.db();
    DeviceRecord device;
    Lookup lookup = FindDevice(db, deviceName, &device);
    if (lookup != Lookup::kFound) return LookupResult(lookup);
    ApplicationRecord application;
    if ((lookup = FirstApplication(db, device.id, &application)) != Lookup::kFound)
        return LookupResult(lookup);
    const SecureBytes *appKey = UserAppKey(store.path(), device, application.id);
    if (appKey == nullptr) return SAR_USER_NOT_LOGGED_IN;
    ContainerRecord container;
    if ((lookup = FindContainer(db, application.id, containerName, &container)) != Lookup::kFound)
        return LookupResult(lookup);
    KeyPairRecord pair;
    if ((lookup = LoadKeyPair(db, container.id, usage, &pair)) != Lookup::kFound)
        return lookup == Lookup::kMissing ? SAR_KEYNOTFOUNTERR : SAR_FAIL;
    *key = UnsealPrivateKey(pair, *appKey, container.id, usage);
    return *key ? SAR_OK : SAR_FAIL;
}

}  // namespace

extern "C" {

SOFTSKF_EXPORT ULONG softskf_test_private_key(const char *deviceName, const char *containerName,
                                              BOOL signFlag, BYTE *der, ULONG *derLength) {
    LibraryLock lock;
    if (deviceName == nullptr || containerName == nullptr || derLength == nullptr) return SAR_INVALIDPARAMERR;
    ULONG rv = SAR_OK;
    std::shared_ptr<Store> store = CurrentStore(&rv);
    if (!store) return rv;
    PkeyPtr key;
    rv = OpenPrivateKey(*store, deviceName, containerName, signFlag != FALSE ? kSignUsage : kExchangeUsage,
                        &key);
    if (rv != SAR_OK) return rv;
    int length = i2d_PrivateKey(key.get(), nullptr);
    if (length <= 0) return SAR_FAIL;
    SecureBytes plain(static_cast<size_t>(length));
    uint8_t *out = plain.data();
    if (i2d_PrivateKey(key.get(), &out) != length) return SAR_FAIL;
    return CopyOut(plain.span(), der, derLength);
}

}  // extern "C"
