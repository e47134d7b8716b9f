// store/: the store file and what it holds. Where it lives (store_path.h),
// the SQLite connection with its statements and transactions (this header),
// the tables (store_schema.cpp) and the token model read and written through
// them (model.h). Used by the library (api/) and the command (cli/). May
// include crypto/ (to make and check PIN records) and interface/skf_api.h.
//
// The SQLite store of the software device: one connection per process and
// store path, small RAII wrappers for statements and transactions.
//
// Every statement is prepared with bound parameters; no SQL text is ever
// built from input. Every change runs inside one IMMEDIATE transaction, so a
// killed process leaves either the whole change or none of it.
#pragma once

#include <sqlite3.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "softskf/store/change_counter.h"

namespace softskf {

// Per-store cache that the device library hangs on a store (see
// api/key_cache.h); the store only owns it.
class KeyCache {
public:
    virtual ~KeyCache() = default;
};

// Schema version written by this build; a store with a higher version is
// refused rather than misread.
constexpr int kSchemaVersion = 2;

// A prepared statement. Bind errors are remembered and reported by step().
class Statement {
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return stmt_ != nullptr; }
    Statement &Bind(int index, int64_t value);
    Statement &BindText(int index, std::string_view value);
    Statement &BindBlob(int index, std::span<const uint8_t> value);
    Statement &BindNull(int index);
    Statement &BindZeroBlob(int index, int size);

    // SQLITE_ROW, SQLITE_DONE or an error code (also for an earlier bind
    // error or a failed prepare).
    int Step();
    // Steps once and returns true when the statement ran to completion.
    bool Run();

    int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<uint8_t> Blob(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3_stmt *stmt_ = nullptr;
    bool bindFailed_ = false;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless
// Commit() succeeded.
class Transaction {
public:
    explicit Transaction(sqlite3 *db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool begun() const { return begun_; }
    bool Commit();

private:
    sqlite3 *db_;
    bool begun_ = false;
    bool done_ = false;
};

// One open store. Shared by every handle opened on it, so a handle stays
// usable while it lives even when the process switches stores.
class Store {
public:
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (creating when missing) the store at path. On failure returns
    // null and puts a one-line reason in *error.
    static std::shared_ptr<Store> Open(const std::string &path, std::string *error);

    sqlite3 *db() const { return db_; }
    const std::string &path() const { return path_; }
    pid_t owner() const { return owner_; }

    // For the child of a fork, on a store the parent opened: closes the
    // connection inherited with it, which must then be idle (no statement
    // or transaction of it in progress at the fork). The child never uses
    // it; closing it matters because SQLite keeps the state of a file's
    // locks per process and shares it among the process's connections to
    // that file: left open, the inherited connection would make a new
    // connection of the child believe it already holds the locks the parent
    // holds, so the child would read and write the store without locks of
    // its own. Closing it touches only this process's locks (POSIX locks
    // belong to the process that took them; the parent's stay), and it does
    // not checkpoint or remove the write-ahead log while the parent holds
    // its lock on the store. The cache goes with the connection.
    void CloseInheritedConnection();

    // SQLite's PRAGMA data_version: changes when another connection commits.
    int64_t DataVersion();

    // The counts of the store's change counter (change_counter.h), which
    // this connection's commits keep up to date; false when it cannot be
    // read. A commit of this connection whose end is not counted yet (see
    // EndQuietCommit) is counted as ended first.
    bool ReadChanges(ChangeCounts *counts);
    // Counts as ended a commit of this process's connections that wrote
    // nothing (SQLite does not report the end of those): for the end of a
    // call that may have made one.
    static void EndQuietCommit();

    // True when every commit from the counts `seen` (equal ones) to `now`
    // was this connection's, with none of another in between.
    bool OnlyOwnChanges(const ChangeCounts &seen, const ChangeCounts &now) const;

    // Decrypted keys and parsed key records of this store (library only).
    KeyCache *cache() const { return cache_.get(); }
    void set_cache(std::unique_ptr<KeyCache> cache);

private:
    Store() = default;
    static int OnCommit(void *store);
    static void OnRollback(void *store);
    static int OnWalCommit(void *store, sqlite3 *db, const char *name, int frames);
    void EndCommit();

    sqlite3 *db_ = nullptr;
    ChangeCounter changes_;
    bool committing_ = false;  // begun counted, ended not yet
    // This connection's latest commits in a row, none of another between
    // them: the counts before the first, after the last, and after the
    // begun of the one in progress.
    struct OwnCommits {
        bool valid = false;
        ChangeCounts from, to, begun;
    } own_;
    std::string path_;
    pid_t owner_ = 0;
    std::unique_ptr<KeyCache> cache_;
};

// Creates the tables of a new store, or checks the version of an existing
// one. Implemented in store_schema.cpp.
bool PrepareSchema(sqlite3 *db, std::string *error);

}  // namespace softskf
