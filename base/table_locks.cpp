#include "base/table_locks.h"

#include <mutex>
#include <new>

namespace {

// Initialised before any code runs and never destroyed (a std::mutex has
// nothing to destroy), so applications may call the module from their exit
// handlers.
std::mutex tableMutexes[TABLE_LOCK_COUNT];

std::mutex *TableMutex(TABLE_LOCK_ID id) {
    return &tableMutexes[id];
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
