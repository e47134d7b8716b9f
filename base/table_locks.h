// The short locks of the tables that calls on different tokens share (the
// module's lock design and its order are described in core/entry.h). Each
// is held only while its table is read (shared) or changed (exclusive), never across a device
// call and never while another table lock or a token lock is taken: the
// last lock of the order.
#pragma once

enum TABLE_LOCK_ID {
    TABLE_LOCK_SESSION_HANDLES,
    TABLE_LOCK_OBJECT_HANDLES,
    TABLE_LOCK_TOKEN_LOADS,
    TABLE_LOCK_SECRET_KEYS,
    TABLE_LOCK_COUNT,
};

// How a guard holds its table lock: to change the table, or only to read
// it (readers do not wait for each other).
enum TABLE_ACCESS { TABLE_WRITE, TABLE_READ };

// Holds one table lock for the guard's lifetime.
class TABLE_LOCK {
public:
    explicit TABLE_LOCK(TABLE_LOCK_ID id, TABLE_ACCESS access = TABLE_WRITE);
    ~TABLE_LOCK();
    TABLE_LOCK(const TABLE_LOCK &) = delete;
    TABLE_LOCK &operator=(const TABLE_LOCK &) = delete;

private:
    TABLE_LOCK_ID id_;
    TABLE_ACCESS access_;
};

// Makes every table lock anew, free: in the child of a fork, where locks the
// parent's other threads held have no owner. No thread holds one then.
void RenewTableLocks();
