#include "softskf/store/store.h"

#include <unistd.h>

#include "softskf/store/store_path.h"

namespace softskf {
namespace {

// The store whose connection committed last and has not had the end of that
// commit counted yet, if any. Used under the caller's serialisation of the
// store's calls (the library's lock; the command has one thread).
Store *gCommitting = nullptr;

}  // namespace

Statement::Statement(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// A failed bind does not stop the chain; it sets a flag that makes Step refuse to run, so callers
// check only the final result.
Statement &Statement::Bind(int index, int64_t value) {
    if (stmt_ == nullptr || sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) bindFailed_ = true;
    return *this;
}

Statement &Statement::BindText(int index, std::string_view value) {
    if (stmt_ == nullptr || sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                              SQLITE_TRANSIENT) != SQLITE_OK)
        bindFailed_ = true;
    return *this;
}

Statement &Statement::BindBlob(int index, std::span<const uint8_t> value) {
    // SQLite binds NULL when given a null pointer, even with length 0, and the NOT NULL blob
    // columns would reject that. A real address with length 0 stores an empty blob.
    static const uint8_t kEmpty = 0;
    const void *data = value.empty() ? &kEmpty : value.data();
    if (stmt_ == nullptr ||
        sqlite3_bind_blob(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        bindFailed_ = true;
    return *this;
}

Statement &Statement::BindNull(int index) {
    if (stmt_ == nullptr || sqlite3_bind_null(stmt_, index) != SQLITE_OK) bindFailed_ = true;
    return *this;
}

Statement &Statement::BindZeroBlob(int index, int size) {
    if (stmt_ == nullptr || sqlite3_bind_zeroblob(stmt_, index, size) != SQLITE_OK) bindFailed_ = true;
    return *this;
}

int Statement::Step() {
    if (stmt_ == nullptr) return SQLITE_ERROR;
    if (bindFailed_) return SQLITE_MISUSE;
    return sqlite3_step(stmt_);
}

bool Statement::Run() {
    return Step() == SQLITE_DONE;
}

int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::Text(int column) const {
    const unsigned char *text = sqlite3_column_text(stmt_, column);
    // The size is asked for after the text, since fetching the text may convert the value and
    // change its byte count.
    int size = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(size));
}

std::vector<uint8_t> Statement::Blob(int column) const {
    const uint8_t *data = static_cast<const uint8_t *>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(sqlite3 *db) : db_(db) {
    // Taking the write lock here, not at the first write, means that what the transaction reads
    // cannot be changed by another connection before it writes.
    begun_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

Transaction::~Transaction() {
    if (begun_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Transaction::Commit() {
    if (!begun_ || done_) return false;
    // A failed COMMIT leaves done_ false, so the destructor still rolls back.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    done_ = true;
    return true;
}

Store::~Store() {
    cache_.reset();
    if (owner_ == getpid()) EndCommit();
    if (gCommitting == this) gCommitting = nullptr;
    // A connection inherited across fork() belongs to the parent: closing it
    // here would disturb the parent's locks, so a child only forgets it.
    if (db_ != nullptr && owner_ == getpid()) sqlite3_close(db_);
}

void Store::CloseInheritedConnection() {
    cache_.reset();
    committing_ = false;  // the parent's to count
    if (gCommitting == this) gCommitting = nullptr;
    changes_.Close();
    if (db_ != nullptr && sqlite3_close(db_) == SQLITE_OK) db_ = nullptr;
}

void Store::set_cache(std::unique_ptr<KeyCache> cache) {
    cache_ = std::move(cache);
}

int64_t Store::DataVersion() {
    Statement query(db_, "PRAGMA data_version");
    if (query.Step() != SQLITE_ROW) return -1;
    return query.Int(0);
}

// Every commit of this connection is counted: begun before it (SQLite calls
// the commit hook just before committing, under the write lock), ended once
// it is done (the write-ahead log hook comes after the commit, or the
// rollback hook when the commit failed). A commit that wrote no page gets
// no log hook; the end of the library's call (EndQuietCommit), the next
// ReadChanges or the destructor, whichever comes first, ends it.
int Store::OnCommit(void *store) {
    auto *self = static_cast<Store *>(store);
    EndQuietCommit();
    self->EndCommit();
    OwnCommits &own = self->own_;
    ChangeCounts before;
    ChangeCounter::Marked marked = self->changes_.MarkBegun(&before, &own.begun);
    // Readers that trust the counts would not see this commit: it fails.
    if (marked == ChangeCounter::Marked::kFailed) {
        own.valid = false;
        return 1;
    }
    if (marked == ChangeCounter::Marked::kUnread) {
        own.valid = false;
    } else if (!own.valid || before != own.to) {
        own.valid = before.begun == before.ended;
        own.from = before;
    }
    self->committing_ = true;
    gCommitting = self;
    return 0;
}

void Store::OnRollback(void *store) {
    static_cast<Store *>(store)->EndCommit();
}

// Taking SQLite's log hook replaces its automatic checkpoint, which this
// does as SQLite would (a passive checkpoint from 1000 pages in the log).
int Store::OnWalCommit(void *store, sqlite3 *db, const char *name, int frames) {
    static_cast<Store *>(store)->EndCommit();
    constexpr int kCheckpointPages = 1000;
    if (frames >= kCheckpointPages) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

void Store::EndCommit() {
    if (gCommitting == this) gCommitting = nullptr;
    if (!committing_) return;
    committing_ = false;
    ChangeCounts before, after;
    // A failed end leaves the counts unequal, and readers ask SQLite.
    if (changes_.MarkEnded(&before, &after) == ChangeCounter::Marked::kCounted && own_.valid &&
        before == own_.begun)
        own_.to = after;
    else
        own_.valid = false;
}

bool Store::OnlyOwnChanges(const ChangeCounts &seen, const ChangeCounts &now) const {
    return own_.valid && now == own_.to && seen.begun == seen.ended && own_.from.ended <= seen.ended &&
           seen.ended <= own_.to.ended;
}

// In the child of a fork the store is the parent's, which counts its end.
void Store::EndQuietCommit() {
    if (gCommitting == nullptr) return;
    if (gCommitting->owner_ == getpid())
        gCommitting->EndCommit();
    else
        gCommitting = nullptr;
}

bool Store::ReadChanges(ChangeCounts *counts) {
    EndCommit();
    return changes_.Read(counts);
}

std::shared_ptr<Store> Store::Open(const std::string &path, std::string *error) {
    if (!PrepareStoreFile(path, error)) return nullptr;
    std::shared_ptr<Store> store(new Store());
    store->path_ = path;
    store->owner_ = getpid();
    if (!store->changes_.Open(path, error)) return nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
        *error = "cannot open store " + path + ": " + sqlite3_errmsg(store->db_);
        return nullptr;
    }
    sqlite3_busy_timeout(store->db_, 10000);
    sqlite3_commit_hook(store->db_, OnCommit, store.get());
    sqlite3_rollback_hook(store->db_, OnRollback, store.get());
    sqlite3_wal_hook(store->db_, OnWalCommit, store.get());
    sqlite3_exec(store->db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    if (!PrepareSchema(store->db_, error)) {
        *error = path + ": " + *error;
        return nullptr;
    }
    return store;
}

}  // namespace softskf
