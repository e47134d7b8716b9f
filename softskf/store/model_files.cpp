// Files of an application: fixed size at creation, zero-filled, written in
// place.
#include <string.h>

#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf {
namespace {

// A failed query counts as no space, so callers then answer SAR_NO_ROOM. Filling the space exactly
// is allowed. Callers cap extra at kTotalSpace first and call this in the transaction that
// inserts, so the sum cannot change in between.
bool SpaceLeft(sqlite3 *db, int64_t deviceId, int64_t extra) {
    int64_t used = 0;
    return UsedFileSpace(db, deviceId, &used) && used + extra <= static_cast<int64_t>(kTotalSpace);
}

bool InsertFile(sqlite3 *db, int64_t applicationId, std::string_view name, ULONG size, ULONG readRights,
                ULONG writeRights, std::span<const uint8_t> data) {
    Statement insert(db,
                     "INSERT INTO files (application_id, name, size, read_rights, write_rights, data)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, applicationId).BindText(2, name).Bind(3, size).Bind(4, readRights).Bind(5, writeRights);
    // Empty data asks for size zero bytes, which is how CreateFileRow gets its zero-filled file.
    // PutFile with no data also comes this way, but with size 0, and stores an empty blob.
    if (data.empty())
        insert.BindZeroBlob(6, static_cast<int>(size));
    else
        insert.BindBlob(6, data);
    return insert.Run();
}

// The record of a row whose first columns are id, name, size, read_rights
// and write_rights.
void ReadFileColumns(const Statement &row, FileRecord *file) {
    file->id = row.Int(0);
    file->name = row.Text(1);
    file->size = static_cast<ULONG>(row.Int(2));
    file->readRights = static_cast<ULONG>(row.Int(3));
    file->writeRights = static_cast<ULONG>(row.Int(4));
}

}  // namespace

bool ListFileNames(sqlite3 *db, int64_t applicationId, std::vector<std::string> *names) {
    Statement query(db, "SELECT name FROM files WHERE application_id = ?1 ORDER BY id");
    query.Bind(1, applicationId);
    names->clear();
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) names->push_back(query.Text(0));
    // False means the listing broke off, and names may then hold only part of the files.
    return rc == SQLITE_DONE;
}

// Loads the contents of every file into memory along with the records; ListFileNames and FindFile
// leave the data column out.
bool ListFiles(sqlite3 *db, int64_t applicationId, std::vector<FileContents> *files) {
    Statement query(db,
                    "SELECT id, name, size, read_rights, write_rights, data FROM files"
                    " WHERE application_id = ?1 ORDER BY id");
    query.Bind(1, applicationId);
    files->clear();
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        FileContents &file = files->emplace_back();
        // The shared reader covers columns 0 to 4, so data has to stay behind them as column 5.
        ReadFileColumns(query, &file.record);
        file.data = query.Blob(5);
    }
    return rc == SQLITE_DONE;
}

Lookup FindFile(sqlite3 *db, int64_t applicationId, std::string_view name, FileRecord *file) {
    Statement query(db,
                    "SELECT id, name, size, read_rights, write_rights FROM files"
                    " WHERE application_id = ?1 AND name = ?2");
    query.Bind(1, applicationId).BindText(2, name);
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    ReadFileColumns(query, file);
    return Lookup::kFound;
}

// The name check, the space check and the insert share one write transaction, so two processes
// cannot both pass the checks and then both insert. An existing name is reported before a lack of
// space.
ULONG CreateFileRow(sqlite3 *db, int64_t deviceId, int64_t applicationId, std::string_view name, ULONG size,
                    ULONG readRights, ULONG writeRights) {
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    FileRecord existing;
    Lookup found = FindFile(db, applicationId, name, &existing);
    if (found == Lookup::kError) return SAR_FAIL;
    if (found == Lookup::kFound) return SAR_FILE_ALREADY_EXIST;
    // The cap comes first so that size is known to be small before it is widened for the sum and
    // narrowed to int for the zero blob.
    if (size > kTotalSpace || !SpaceLeft(db, deviceId, size)) return SAR_NO_ROOM;
    if (!InsertFile(db, applicationId, name, size, readRights, writeRights, {})) return SAR_FAIL;
    return transaction.Commit() ? SAR_OK : SAR_FAIL;
}

// Creates the file or replaces it whole. Replacing is a delete and an insert, so size and rights
// come from this call and nothing of the old row is kept.
ULONG PutFile(sqlite3 *db, int64_t deviceId, int64_t applicationId, std::string_view name,
              std::span<const uint8_t> data, ULONG readRights, ULONG writeRights) {
    if (data.size() > kTotalSpace) return SAR_NO_ROOM;
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    // The old file goes first so that its size no longer counts. With 90 of 100 units used, 40 of
    // them by the old file, a new one of 45 fits: 50 + 45 = 95. If it does not fit, the rollback
    // brings the old file back. A missing file is fine here.
    if (DeleteFileRow(db, applicationId, name) == Lookup::kError) return SAR_FAIL;
    if (!SpaceLeft(db, deviceId, static_cast<int64_t>(data.size()))) return SAR_NO_ROOM;
    if (!InsertFile(db, applicationId, name, static_cast<ULONG>(data.size()), readRights, writeRights, data))
        return SAR_FAIL;
    return transaction.Commit() ? SAR_OK : SAR_FAIL;
}

// Opens no transaction of its own, because PutFile calls it inside one and SQLite does not nest
// BEGIN. Called alone, the delete commits by itself.
Lookup DeleteFileRow(sqlite3 *db, int64_t applicationId, std::string_view name) {
    Statement remove(db, "DELETE FROM files WHERE application_id = ?1 AND name = ?2");
    remove.BindText(2, name).Bind(1, applicationId);
    if (!remove.Run()) return Lookup::kError;
    return sqlite3_changes(db) == 0 ? Lookup::kMissing : Lookup::kFound;
}

// A row with an empty blob is still kFound, with *data left empty.
Lookup ReadFileBytes(sqlite3 *db, int64_t fileId, std::vector<uint8_t> *data) {
    Statement query(db, "SELECT data FROM files WHERE id = ?1");
    query.Bind(1, fileId);
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    *data = query.Blob(0);
    return Lookup::kFound;
}

// Reads the whole blob, changes the range in memory and writes it all back. One write transaction
// spans these steps, so another connection's write cannot slip in between and be lost. The file
// never grows.
ULONG WriteFileBytes(sqlite3 *db, int64_t applicationId, std::string_view name, ULONG offset,
                     std::span<const uint8_t> data) {
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    FileRecord file;
    Lookup found = FindFile(db, applicationId, name, &file);
    if (found != Lookup::kFound) return found == Lookup::kMissing ? SAR_FILE_NOT_EXIST : SAR_FAIL;
    // The first test keeps the subtraction from wrapping below zero. For size 100 and offset 90,
    // 10 bytes pass and 11 are refused; offset 100 passes only with no data.
    if (offset > file.size || data.size() > file.size - offset) return SAR_INDATALENERR;
    std::vector<uint8_t> contents;
    if (ReadFileBytes(db, file.id, &contents) != Lookup::kFound) return SAR_FAIL;
    // Brings the buffer to the recorded size, which the range check relied on, so the copy stays
    // inside it even if the blob is shorter.
    contents.resize(file.size, 0);
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) memcpy(contents.data() + offset, data.data(), data.size());
    Statement update(db, "UPDATE files SET data = ?2 WHERE id = ?1");
    update.Bind(1, file.id).BindBlob(2, contents);
    if (!update.Run()) return SAR_FAIL;
    return transaction.Commit() ? SAR_OK : SAR_FAIL;
}

}  // namespace softskf
