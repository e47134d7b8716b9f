#include "softskf/api/library_store.h"

#include <unistd.h>

#include <vector>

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
    // its own connection. The parent's is neither used nor closed (closing
    // it would release the parent's locks); it is kept as it is, so that it
    // stays reachable for the child's life rather than lost.
    if (current && current->owner() != getpid()) {
        static auto *inherited = new std::vector<std::shared_ptr<Store>>;
        inherited->push_back(current);
        current.reset();
    } else if (current && current->path() != path) {
        current.reset();
    }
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
