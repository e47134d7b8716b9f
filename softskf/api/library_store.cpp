#include "softskf/api/library_store.h"

#include <unistd.h>

#include <vector>

#include "softskf/api/key_cache.h"
#include "softskf/store/store_path.h"

namespace softskf {
namespace {

// Every store the library opened that is still in use (by the current
// store or by handles). Never destroyed: applications reach the library
// from their exit handlers (OpenSSL's PKCS#11 engine finalises the module at
// exit), after the static destructors may already have run.
struct OpenedStores {
    std::shared_ptr<Store> current;
    std::vector<std::weak_ptr<Store>> all;
};
OpenedStores *gStores = nullptr;

OpenedStores &Stores() {
    if (gStores == nullptr) gStores = new OpenedStores;
    return *gStores;
}

}  // namespace

void ForgetInheritedStores(bool whole) {
    if (!whole) {
        gStores = nullptr;
        return;
    }
    for (const std::weak_ptr<Store> &opened : Stores().all)
        if (std::shared_ptr<Store> store = opened.lock()) store->CloseInheritedConnection();
    Stores().current.reset();
    Stores().all.clear();
}

void ReleaseCurrentStore() {
    Stores().current.reset();
}

std::shared_ptr<Store> CurrentStore(ULONG *rv) {
    std::shared_ptr<Store> &current = Stores().current;
    std::string path = DefaultStorePath();
    // A store of another process is never used here, even should the fork
    // handler (library_lock.h) not have run: the child opens its own
    // connection (the old object only forgets the parent's).
    if (current && (current->path() != path || current->owner() != getpid())) current.reset();
    if (!current) {
        std::string error;
        current = Store::Open(path, &error);
        if (!current) {
            *rv = SAR_FAIL;
            return nullptr;
        }
        current->set_cache(std::make_unique<StoreCache>());
        std::vector<std::weak_ptr<Store>> &all = Stores().all;
        std::erase_if(all, [](const std::weak_ptr<Store> &opened) { return opened.expired(); });
        all.push_back(current);
    }
    *rv = SAR_OK;
    return current;
}

}  // namespace softskf
