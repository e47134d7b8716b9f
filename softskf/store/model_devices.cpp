// Devices of the store.
#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf {
namespace {

// ReadDeviceRow reads these columns by position, 0 to 13, so a change to this order has to be made
// there too. The trailing space lets FindDevice and LoadDevice append their WHERE clause.
constexpr char kDeviceColumns[] =
    "SELECT id, name, present, plug_generation, label, serial, manufacturer, issuer,"
    " hw_major, hw_minor, fw_major, fw_minor, auth_value, container_types FROM devices ";

void ReadDeviceRow(const Statement &row, DeviceRecord *device) {
    device->id = row.Int(0);
    device->name = row.Text(1);
    device->present = row.Int(2) != 0;
    device->plugGeneration = row.Int(3);
    device->label = row.Text(4);
    device->serial = row.Text(5);
    device->manufacturer = row.Text(6);
    device->issuer = row.Text(7);
    device->hwMajor = static_cast<uint8_t>(row.Int(8));
    device->hwMinor = static_cast<uint8_t>(row.Int(9));
    device->fwMajor = static_cast<uint8_t>(row.Int(10));
    device->fwMinor = static_cast<uint8_t>(row.Int(11));
    device->authValue = row.Blob(12);
    // Only 1 selects kGmt. Any other value, including NULL, which SQLite reads as 0, becomes
    // kLegacy.
    device->containerTypes = row.Int(13) == 1 ? ContainerTypes::kGmt : ContainerTypes::kLegacy;
}

// Reads at most one row. A failed prepare or bind also surfaces here as kError, because
// Statement::Step reports it, and *device is filled only on kFound.
Lookup StepDevice(Statement &query, DeviceRecord *device) {
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    ReadDeviceRow(query, device);
    return Lookup::kFound;
}

}  // namespace

// Each name ends in a NUL and one more NUL closes the list: "A" and "BC" give the six bytes A,
// NUL, B, C, NUL, NUL. No names give a single NUL.
std::vector<char> NameList(const std::vector<std::string> &names) {
    std::vector<char> list;
    for (const std::string &name : names) {
        list.insert(list.end(), name.begin(), name.end());
        list.push_back('\0');
    }
    list.push_back('\0');
    return list;
}

bool ListDeviceNames(sqlite3 *db, bool presentOnly, std::vector<std::string> *names) {
    // With ?1 bound to 0 the second condition holds for every row, so one statement serves both
    // the filtered and the full list.
    Statement query(db, "SELECT name FROM devices WHERE present = 1 OR ?1 = 0 ORDER BY id");
    query.Bind(1, presentOnly ? 1 : 0);
    names->clear();
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) names->push_back(query.Text(0));
    // The loop also stops on an error, and then names holds just the rows read so far.
    return rc == SQLITE_DONE;
}

Lookup FindDevice(sqlite3 *db, std::string_view name, DeviceRecord *device) {
    Statement query(db, (std::string(kDeviceColumns) + "WHERE name = ?1").c_str());
    query.BindText(1, name);
    return StepDevice(query, device);
}

Lookup LoadDevice(sqlite3 *db, int64_t id, DeviceRecord *device) {
    Statement query(db, (std::string(kDeviceColumns) + "WHERE id = ?1").c_str());
    query.Bind(1, id);
    return StepDevice(query, device);
}

// The device and its application are stored in one transaction: every early return leaves the
// rollback to the destructor, so a failed application insert removes the device row too. The name
// check runs under the write lock, so no other connection can add the same name before the insert.
ULONG CreateDevice(sqlite3 *db, const NewDevice &spec) {
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    DeviceRecord existing;
    Lookup found = FindDevice(db, spec.device.name, &existing);
    if (found == Lookup::kError) return SAR_FAIL;
    if (found == Lookup::kFound) return SAR_APPLICATION_EXISTS;
    const DeviceRecord &d = spec.device;
    Statement insert(db,
                     "INSERT INTO devices (name, present, label, serial, manufacturer, issuer,"
                     " hw_major, hw_minor, fw_major, fw_minor, auth_value, container_types)"
                     " VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    insert.BindText(1, d.name).BindText(2, d.label).BindText(3, d.serial).BindText(4, d.manufacturer);
    insert.BindText(5, d.issuer).Bind(6, d.hwMajor).Bind(7, d.hwMinor).Bind(8, d.fwMajor).Bind(9, d.fwMinor);
    insert.BindBlob(10, d.authValue).Bind(11, static_cast<int64_t>(d.containerTypes));
    if (!insert.Run()) return SAR_FAIL;
    // The row id is taken as the argument, before the call can insert rows of its own and change
    // what SQLite reports as the last one.
    ULONG rv = InsertApplicationInTransaction(db, sqlite3_last_insert_rowid(db), spec);
    if (rv != SAR_OK) return rv;
    return transaction.Commit() ? SAR_OK : SAR_FAIL;
}

Lookup SetDevicePresent(sqlite3 *db, std::string_view name, bool present) {
    Transaction transaction(db);
    if (!transaction.begun()) return Lookup::kError;
    // SQLite evaluates the right-hand sides against the old row, so the generation grows only when
    // the state flips. From present 0 and generation 4, setting present gives 5, and setting it
    // again leaves 5.
    Statement update(db,
                     "UPDATE devices SET present = ?2,"
                     " plug_generation = plug_generation + (present != ?2) WHERE name = ?1");
    update.BindText(1, name).Bind(2, present ? 1 : 0);
    if (!update.Run()) return Lookup::kError;
    // SQLite counts a matched row as changed even if its values stay the same, so 0 means that no
    // device has this name.
    if (sqlite3_changes(db) == 0) return Lookup::kMissing;
    return transaction.Commit() ? Lookup::kFound : Lookup::kError;
}

Lookup DeleteDevice(sqlite3 *db, std::string_view name) {
    Transaction transaction(db);
    if (!transaction.begun()) return Lookup::kError;
    // Foreign keys that refer to devices are enforced here, since Store::Open turns them on for
    // the connection.
    Statement remove(db, "DELETE FROM devices WHERE name = ?1");
    remove.BindText(1, name);
    if (!remove.Run()) return Lookup::kError;
    if (sqlite3_changes(db) == 0) return Lookup::kMissing;
    return transaction.Commit() ? Lookup::kFound : Lookup::kError;
}

// Adds up the size column over all applications of the device, not the length of the stored blobs.
// SUM over no rows is NULL, which COALESCE turns into 0, so a device without files still yields a
// row and a missing row means an error.
bool UsedFileSpace(sqlite3 *db, int64_t deviceId, int64_t *bytes) {
    Statement query(db,
                    "SELECT COALESCE(SUM(f.size), 0) FROM files f"
                    " JOIN applications a ON a.id = f.application_id WHERE a.device_id = ?1");
    query.Bind(1, deviceId);
    if (query.Step() != SQLITE_ROW) return false;
    *bytes = query.Int(0);
    return true;
}

}  // namespace softskf
