#include "softskf/api/library_store.h"

#include <unistd.h>

#include "softskf/api/key_cache.h"
#include "softskf/store/store_path.h"

namespace softskf {

std::shared_ptr<Store> CurrentStore(ULONG *rv) {
    // Never destroyed: applications reach the library from their exit
    // handlers (OpenSSL's PKCS#11 engine finalises the module at exit), after
    // the static destructors may already have run.
    static auto *store = new std::shared_ptr<Store>;
    std::shared_ptr<Store> &current = *store;
    std::string path = DefaultStorePath();
    // A store inherited through fork() is not used by the child: it opens
    // its own connection (the old object only forgets the parent's).
    if (current && (current->path() != path || current->owner() != getpid())) current.reset();
    if (!current) {
        std::string error;
        current = Store::Open(path, &error);
        if (!current) {
            *rv = SAR_FAIL;
            return nullptr;
        }
        current->set_cache(std::make_unique<StoreCache>());
    }
    *rv = SAR_OK;
    return current;
}

}  // namespace softskf
