// Tables of the store and the check of its schema version.
//
// Ids come from AUTOINCREMENT and are never reused, so ordering by id gives
// creation order and a re-created name goes to the end of its list.
#include "softskf/store/store.h"

namespace softskf {
namespace {

const char *const kCreateTables[] = {
    "CREATE TABLE devices ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " present INTEGER NOT NULL,"
    " plug_generation INTEGER NOT NULL DEFAULT 0,"
    " label TEXT NOT NULL, serial TEXT NOT NULL,"
    " manufacturer TEXT NOT NULL, issuer TEXT NOT NULL,"
    " hw_major INTEGER NOT NULL, hw_minor INTEGER NOT NULL,"
    " fw_major INTEGER NOT NULL, fw_minor INTEGER NOT NULL,"
    " auth_value BLOB NOT NULL,"
    " container_types INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE applications ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " create_file_rights INTEGER NOT NULL,"
    " UNIQUE (device_id, name))",
    // One row per PIN of an application. The PIN itself is never stored:
    // verifier is a hash of a PBKDF2 output, wrapped_app_key the
    // application's key sealed under a key derived from the same output.
    "CREATE TABLE pins ("
    " application_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,"
    " pin_type INTEGER NOT NULL,"
    " max_retries INTEGER NOT NULL, remaining_retries INTEGER NOT NULL,"
    " iterations INTEGER NOT NULL, salt BLOB NOT NULL, verifier BLOB NOT NULL,"
    " wrapped_app_key BLOB NOT NULL,"
    " PRIMARY KEY (application_id, pin_type))",
    "CREATE TABLE files ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " application_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, size INTEGER NOT NULL,"
    " read_rights INTEGER NOT NULL, write_rights INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (application_id, name))",
    "CREATE TABLE containers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " application_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " UNIQUE (application_id, name))",
    // usage 1: signing pair, 0: encryption pair. The private key is sealed
    // under the application's key; public_der is SubjectPublicKeyInfo.
    "CREATE TABLE key_pairs ("
    " container_id INTEGER NOT NULL REFERENCES containers(id) ON DELETE CASCADE,"
    " usage INTEGER NOT NULL, algorithm INTEGER NOT NULL, bits INTEGER NOT NULL,"
    " public_der BLOB NOT NULL, sealed_private BLOB NOT NULL,"
    " PRIMARY KEY (container_id, usage))",
    "CREATE TABLE certificates ("
    " container_id INTEGER NOT NULL REFERENCES containers(id) ON DELETE CASCADE,"
    " usage INTEGER NOT NULL, der BLOB NOT NULL,"
    " PRIMARY KEY (container_id, usage))",
};

int ReadUserVersion(sqlite3 *db) {
    Statement query(db, "PRAGMA user_version");
    if (query.Step() != SQLITE_ROW) return -1;
    return static_cast<int>(query.Int(0));
}

bool CreateTables(sqlite3 *db, std::string *error) {
    for (const char *sql : kCreateTables) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = std::string("cannot create tables: ") + sqlite3_errmsg(db);
            return false;
        }
    }
    // PRAGMA takes no bound parameters; the value is a compile-time constant.
    std::string setVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    return sqlite3_exec(db, setVersion.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Version 1 to 2: the devices' container type numbering, the one of
// version 1's devices for each of them.
bool UpgradeTables(sqlite3 *db, std::string *error) {
    const char *const upgrade[] = {
        "ALTER TABLE devices ADD COLUMN container_types INTEGER NOT NULL DEFAULT 0",
        "PRAGMA user_version = 2",
    };
    for (const char *sql : upgrade) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = std::string("cannot upgrade the store: ") + sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

bool CheckVersion(int version, std::string *error) {
    if (version > kSchemaVersion) {
        *error = "store schema version " + std::to_string(version) +
                 " is newer than this softskf understands (" + std::to_string(kSchemaVersion) +
                 "); refusing to use it";
        return false;
    }
    if (version < 0) {
        *error = "cannot read the store's schema version";
        return false;
    }
    return true;
}

}  // namespace

bool PrepareSchema(sqlite3 *db, std::string *error) {
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = std::string("cannot switch to WAL mode: ") + sqlite3_errmsg(db);
        return false;
    }
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    int version = ReadUserVersion(db);
    if (!CheckVersion(version, error)) return false;
    if (version == kSchemaVersion) return true;
    // Version 0: a new file; 1: a store of an older softskf. Another process
    // may be creating or upgrading the tables at the same moment, so check
    // again inside the write transaction.
    Transaction transaction(db);
    if (!transaction.begun()) {
        *error = std::string("store is busy: ") + sqlite3_errmsg(db);
        return false;
    }
    version = ReadUserVersion(db);
    if (!CheckVersion(version, error)) return false;
    if (version == 0 && !CreateTables(db, error)) return false;
    if (version == 1 && !UpgradeTables(db, error)) return false;
    if (!transaction.Commit()) {
        *error = std::string("cannot commit the new schema: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace softskf
