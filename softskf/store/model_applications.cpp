// Applications and their PIN records.
#include "softskf/crypto/pin_secret.h"
#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf {
namespace {

// Reads and writes the rows of applications and of their user and administrator PINs. VerifyPin,
// ChangePin and UnblockPin share one path: WithCheckedPin opens a transaction,
// CheckPinInTransaction loads the record, tests the PIN and updates the retry count, and a
// callback then does the work that needs the unsealed application key. Both PINs of an application
// seal the same key, so either can open it. The lookups fill their record from a common column
// order: id, device, name, file rights.
Lookup StepApplication(Statement &query, ApplicationRecord *app) {
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    app->id = query.Int(0);
    app->deviceId = query.Int(1);
    app->name = query.Text(2);
    app->createFileRights = static_cast<ULONG>(query.Int(3));
    return Lookup::kFound;
}

// Serves both a new PIN and a changed one. The whole row is written at once, so salt, verifier,
// sealed key and retry counts always belong to the same PIN.
bool StorePinInTransaction(sqlite3 *db, int64_t applicationId, ULONG pinType, const PinRecord &pin) {
    Statement upsert(db,
                     "INSERT OR REPLACE INTO pins (application_id, pin_type, max_retries, remaining_retries,"
                     " iterations, salt, verifier, wrapped_app_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    upsert.Bind(1, applicationId).Bind(2, pinType).Bind(3, pin.maxRetries).Bind(4, pin.remainingRetries);
    upsert.Bind(5, pin.iterations)
        .BindBlob(6, pin.salt)
        .BindBlob(7, pin.verifier)
        .BindBlob(8, pin.wrappedAppKey);
    return upsert.Run();
}

bool SetRemainingInTransaction(sqlite3 *db, int64_t applicationId, ULONG pinType, ULONG remaining) {
    Statement update(db,
                     "UPDATE pins SET remaining_retries = ?3 WHERE application_id = ?1 AND pin_type = ?2");
    update.Bind(1, applicationId).Bind(2, pinType).Bind(3, remaining);
    return update.Run();
}

// The check itself, inside the caller's transaction.
ULONG CheckPinInTransaction(sqlite3 *db, int64_t applicationId, ULONG pinType, std::string_view pin,
                            bool countFailures, ULONG *remaining, SecureBytes *appKey, PinRecord *record) {
    if (pinType != ADMIN_TYPE && pinType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    if (pin.empty() || pin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    Lookup found = LoadPin(db, applicationId, pinType, record);
    if (found == Lookup::kMissing) return SAR_USER_PIN_NOT_INITIALIZED;
    if (found == Lookup::kError) return SAR_FAIL;
    *remaining = record->remainingRetries;
    // Tested before the PIN is looked at, so a locked record gives the same answer for a right and
    // a wrong PIN. It also keeps the subtraction below from wrapping around at 0.
    if (record->remainingRetries == 0) return SAR_PIN_LOCKED;
    bool failed = false;
    if (CheckPinRecord(*record, pin, appKey, &failed)) {
        // A write is needed only after earlier failures: with a maximum of 10 and 7 left, the
        // count goes back to 10, while a full count costs no update. The reset happens even when
        // countFailures is false.
        if (record->remainingRetries != record->maxRetries &&
            !SetRemainingInTransaction(db, applicationId, pinType, record->maxRetries))
            return SAR_FAIL;
        *remaining = record->maxRetries;
        return SAR_OK;
    }
    // A damaged record or a failed derivation is not a wrong guess, so it takes no retry.
    if (failed) return SAR_FAIL;
    // With 7 left a wrong PIN stores 6. With 1 left it stores 0 and still returns
    // SAR_PIN_INCORRECT; SAR_PIN_LOCKED comes from the next call. Without countFailures the stored
    // count and *remaining keep their value.
    if (countFailures) {
        *remaining = record->remainingRetries - 1;
        if (!SetRemainingInTransaction(db, applicationId, pinType, *remaining)) return SAR_FAIL;
    }
    return SAR_PIN_INCORRECT;
}

// Runs a PIN check in its own transaction and commits what it changed,
// also when the PIN was wrong (the lowered count must stay).
template <typename OnMatch>
ULONG WithCheckedPin(sqlite3 *db, int64_t applicationId, ULONG pinType, std::string_view pin,
                     bool countFailures, ULONG *remaining, OnMatch onMatch) {
    // Stands in for a null remaining, so the check can write through the pointer without testing
    // it.
    ULONG scratch = 0;
    if (remaining == nullptr) remaining = &scratch;
    // Reading the count, testing the PIN and storing the new count share this transaction, so no
    // other connection can change the count in between.
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    SecureBytes appKey;
    PinRecord record;
    ULONG rv =
        CheckPinInTransaction(db, applicationId, pinType, pin, countFailures, remaining, &appKey, &record);
    // Runs inside the same transaction, so a new PIN record is committed together with the reset
    // of the retry count.
    if (rv == SAR_OK) rv = onMatch(appKey, record);
    if (rv != SAR_OK && rv != SAR_PIN_INCORRECT) return rv;
    if (!transaction.Commit()) return SAR_FAIL;
    return rv;
}

}  // namespace

bool ListApplicationNames(sqlite3 *db, int64_t deviceId, std::vector<std::string> *names) {
    Statement query(db, "SELECT name FROM applications WHERE device_id = ?1 ORDER BY id");
    query.Bind(1, deviceId);
    names->clear();
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) names->push_back(query.Text(0));
    // On false the list may already hold the names read before the error.
    return rc == SQLITE_DONE;
}

Lookup FindApplication(sqlite3 *db, int64_t deviceId, std::string_view name, ApplicationRecord *app) {
    Statement query(db,
                    "SELECT id, device_id, name, create_file_rights FROM applications"
                    " WHERE device_id = ?1 AND name = ?2");
    query.Bind(1, deviceId).BindText(2, name);
    return StepApplication(query, app);
}

Lookup FirstApplication(sqlite3 *db, int64_t deviceId, ApplicationRecord *app) {
    Statement query(db,
                    "SELECT id, device_id, name, create_file_rights FROM applications"
                    " WHERE device_id = ?1 ORDER BY id LIMIT 1");
    query.Bind(1, deviceId);
    return StepApplication(query, app);
}

Lookup LoadApplication(sqlite3 *db, int64_t id, ApplicationRecord *app) {
    Statement query(db, "SELECT id, device_id, name, create_file_rights FROM applications WHERE id = ?1");
    query.Bind(1, id);
    return StepApplication(query, app);
}

// Adds the application row, then one random application key sealed once under each PIN. Because
// both records hold the same key, UnblockPin can later reseal it for the user with nothing but the
// administrator PIN. An error can come after the first rows are written, so the caller must not
// commit unless the result is SAR_OK.
ULONG InsertApplicationInTransaction(sqlite3 *db, int64_t deviceId, const NewDevice &spec) {
    Statement insert(db,
                     "INSERT INTO applications (device_id, name, create_file_rights) VALUES (?1, ?2, ?3)");
    insert.Bind(1, deviceId).BindText(2, spec.applicationName).Bind(3, SECURE_ANYONE_ACCOUNT);
    if (!insert.Run()) return SAR_FAIL;
    // Read at once, before another insert on this connection can replace the value.
    int64_t applicationId = sqlite3_last_insert_rowid(db);
    SecureBytes appKey(kAppKeyLength);
    if (!RandomBytes(appKey.data(), appKey.size())) return SAR_GENRANDERR;
    PinRecord user, admin;
    if (!MakePinRecord(spec.userPin, appKey, spec.retries, &user) ||
        !MakePinRecord(spec.adminPin, appKey, spec.retries, &admin))
        return SAR_FAIL;
    if (!StorePinInTransaction(db, applicationId, USER_TYPE, user) ||
        !StorePinInTransaction(db, applicationId, ADMIN_TYPE, admin))
        return SAR_FAIL;
    return SAR_OK;
}

Lookup LoadPin(sqlite3 *db, int64_t applicationId, ULONG pinType, PinRecord *pin) {
    Statement query(db,
                    "SELECT max_retries, remaining_retries, iterations, salt, verifier, wrapped_app_key"
                    " FROM pins WHERE application_id = ?1 AND pin_type = ?2");
    query.Bind(1, applicationId).Bind(2, pinType);
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    pin->maxRetries = static_cast<ULONG>(query.Int(0));
    pin->remainingRetries = static_cast<ULONG>(query.Int(1));
    pin->iterations = query.Int(2);
    pin->salt = query.Blob(3);
    pin->verifier = query.Blob(4);
    pin->wrappedAppKey = query.Blob(5);
    return Lookup::kFound;
}

ULONG VerifyPin(sqlite3 *db, int64_t applicationId, ULONG pinType, std::string_view pin, bool countFailures,
                ULONG *remaining, SecureBytes *appKey) {
    return WithCheckedPin(db, applicationId, pinType, pin, countFailures, remaining,
                          [&](const SecureBytes &key, const PinRecord &) {
                              // A caller that just wants the PIN checked passes null. The key is
                              // copied out, and the local one in WithCheckedPin is wiped when it
                              // goes out of scope.
                              if (appKey != nullptr) *appKey = key;
                              return static_cast<ULONG>(SAR_OK);
                          });
}

ULONG ChangePin(sqlite3 *db, int64_t applicationId, ULONG pinType, std::string_view oldPin,
                std::string_view newPin, bool countFailures, ULONG *remaining) {
    // Checked before the old PIN, so a new PIN outside 1 to 64 bytes costs no retry.
    if (newPin.empty() || newPin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    return WithCheckedPin(db, applicationId, pinType, oldPin, countFailures, remaining,
                          [&](const SecureBytes &key, const PinRecord &old) {
                              PinRecord fresh;
                              // The application key stays the same and is merely sealed again, so
                              // private keys sealed with it need no change. The new record takes
                              // the old maximum for both of its counts.
                              if (!MakePinRecord(newPin, key, old.maxRetries, &fresh) ||
                                  !StorePinInTransaction(db, applicationId, pinType, fresh))
                                  return static_cast<ULONG>(SAR_FAIL);
                              return static_cast<ULONG>(SAR_OK);
                          });
}

ULONG UnblockPin(sqlite3 *db, int64_t applicationId, std::string_view adminPin, std::string_view newUserPin,
                 bool countFailures, ULONG *remaining) {
    if (newUserPin.empty() || newUserPin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    // The administrator PIN is the one tested here, so countFailures and *remaining concern its
    // retry count, not the user's.
    return WithCheckedPin(db, applicationId, ADMIN_TYPE, adminPin, countFailures, remaining,
                          [&](const SecureBytes &key, const PinRecord &) {
                              PinRecord oldUser, fresh;
                              ULONG maxRetries = kDefaultRetries;
                              // The user PIN keeps its own retry limit. When no record can be
                              // loaded, the default of 10 applies.
                              if (LoadPin(db, applicationId, USER_TYPE, &oldUser) == Lookup::kFound)
                                  maxRetries = oldUser.maxRetries;
                              if (!MakePinRecord(newUserPin, key, maxRetries, &fresh) ||
                                  !StorePinInTransaction(db, applicationId, USER_TYPE, fresh))
                                  return static_cast<ULONG>(SAR_FAIL);
                              return static_cast<ULONG>(SAR_OK);
                          });
}

}  // namespace softskf
