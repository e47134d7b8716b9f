#include "base/table_locks.h"

#include <mutex>
#include <new>

namespace {

// Never destroyed: applications call the module from their exit handlers,
// after static destructors may have run.
std::mutex *TableMutex(TABLE_LOCK_ID id) {
    static auto *mutexes = new std::mutex[TABLE_LOCK_COUNT];
    return &mutexes[id];
}

}  // namespace

TABLE_LOCK::TABLE_LOCK(TABLE_LOCK_ID id) : id_(id) {
    TableMutex(id_)->lock();
}

TABLE_LOCK::~TABLE_LOCK() {
    TableMutex(id_)->unlock();
}

void RenewTableLocks() {
    // A new lock in place of each copy, free whoever held it at the fork.
    for (int id = 0; id < TABLE_LOCK_COUNT; id++) new (TableMutex(static_cast<TABLE_LOCK_ID>(id))) std::mutex;
}
