#include "base/table_locks.h"

#include <new>
#include <shared_mutex>

namespace {

// Reader-writer locks, so that the handle lookups every call on a session
// makes, from as many threads as there are, do not wait for each other.
// They are destroyed with the module's statics: on Linux the C library's
// lock holds nothing that destroying releases, so a call from an
// application's exit handler after that still finds it working; on Windows
// the exit handlers run before.
std::shared_mutex tableMutexes[TABLE_LOCK_COUNT];

std::shared_mutex *TableMutex(TABLE_LOCK_ID id) {
    return &tableMutexes[id];
}

}  // namespace

TABLE_LOCK::TABLE_LOCK(TABLE_LOCK_ID id, TABLE_ACCESS access) : id_(id), access_(access) {
    if (access_ == TABLE_READ)
        TableMutex(id_)->lock_shared();
    else
        TableMutex(id_)->lock();
}

TABLE_LOCK::~TABLE_LOCK() {
    if (access_ == TABLE_READ)
        TableMutex(id_)->unlock_shared();
    else
        TableMutex(id_)->unlock();
}

void RenewTableLocks() {
    // A new lock in place of each copy, free whoever held it at the fork.
    for (int id = 0; id < TABLE_LOCK_COUNT; id++)
        new (TableMutex(static_cast<TABLE_LOCK_ID>(id))) std::shared_mutex;
}
