// Key containers with their key pairs and certificates.
#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf {
namespace {

// Stores containers and, per container and usage, one key pair and one certificate. A container is
// found or created first, and its id then addresses the rows of the other two tables. Private keys
// pass through here in sealed form and certificates as plain bytes; neither is opened or parsed.
// The loaders tell a missing row from a database error, and the InTransaction functions leave the
// commit to their caller.
Lookup StepContainer(Statement &query, ContainerRecord *container) {
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    container->id = query.Int(0);
    container->applicationId = query.Int(1);
    container->name = query.Text(2);
    return Lookup::kFound;
}

}  // namespace

bool ListContainerNames(sqlite3 *db, int64_t applicationId, std::vector<std::string> *names) {
    Statement query(db, "SELECT name FROM containers WHERE application_id = ?1 ORDER BY id");
    query.Bind(1, applicationId);
    names->clear();
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) names->push_back(query.Text(0));
    // Anything but SQLITE_DONE means the listing broke off, and names may then be incomplete.
    return rc == SQLITE_DONE;
}

Lookup FindContainer(sqlite3 *db, int64_t applicationId, std::string_view name, ContainerRecord *container) {
    Statement query(
        db, "SELECT id, application_id, name FROM containers WHERE application_id = ?1 AND name = ?2");
    query.Bind(1, applicationId).BindText(2, name);
    return StepContainer(query, container);
}

Lookup LoadContainer(sqlite3 *db, int64_t id, ContainerRecord *container) {
    Statement query(db, "SELECT id, application_id, name FROM containers WHERE id = ?1");
    query.Bind(1, id);
    return StepContainer(query, container);
}

// Repeated calls with one name give the same id: the first inserts the row, later ones find it.
// Lookup and insert must share the caller's transaction, or another connection could add the name
// between them. On SAR_FAIL *id is not set.
ULONG EnsureContainerInTransaction(sqlite3 *db, int64_t applicationId, std::string_view name, int64_t *id) {
    ContainerRecord existing;
    Lookup found = FindContainer(db, applicationId, name, &existing);
    if (found == Lookup::kError) return SAR_FAIL;
    if (found == Lookup::kFound) {
        *id = existing.id;
        return SAR_OK;
    }
    Statement insert(db, "INSERT INTO containers (application_id, name) VALUES (?1, ?2)");
    insert.Bind(1, applicationId).BindText(2, name);
    if (!insert.Run()) return SAR_FAIL;
    *id = sqlite3_last_insert_rowid(db);
    return SAR_OK;
}

ULONG CreateContainerRow(sqlite3 *db, int64_t applicationId, std::string_view name, int64_t *id) {
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    ContainerRecord existing;
    if (FindContainer(db, applicationId, name, &existing) != Lookup::kMissing) return SAR_FAIL;
    Statement insert(db, "INSERT INTO containers (application_id, name) VALUES (?1, ?2)");
    insert.Bind(1, applicationId).BindText(2, name);
    if (!insert.Run()) return SAR_FAIL;
    int64_t made = sqlite3_last_insert_rowid(db);
    if (!transaction.Commit()) return SAR_FAIL;
    *id = made;
    return SAR_OK;
}

// The key pairs and certificates go by name here as well as through the
// tables' ON DELETE CASCADE, so that no row of the container outlives it
// even on a connection whose foreign keys are off.
Lookup DeleteContainerRow(sqlite3 *db, int64_t applicationId, std::string_view name) {
    Transaction transaction(db);
    if (!transaction.begun()) return Lookup::kError;
    ContainerRecord container;
    Lookup found = FindContainer(db, applicationId, name, &container);
    if (found != Lookup::kFound) return found;
    for (const char *sql :
         {"DELETE FROM key_pairs WHERE container_id = ?1", "DELETE FROM certificates WHERE container_id = ?1",
          "DELETE FROM containers WHERE id = ?1"}) {
        Statement remove(db, sql);
        remove.Bind(1, container.id);
        if (!remove.Run()) return Lookup::kError;
    }
    return transaction.Commit() ? Lookup::kFound : Lookup::kError;
}

// GetKeyPair calls this on a cache miss. The container id and usage that select the row are needed
// again when GetPrivateKey unseals the private key.
Lookup LoadKeyPair(sqlite3 *db, int64_t containerId, int usage, KeyPairRecord *pair) {
    Statement query(db,
                    "SELECT algorithm, bits, public_der, sealed_private FROM key_pairs"
                    " WHERE container_id = ?1 AND usage = ?2");
    query.Bind(1, containerId).Bind(2, usage);
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    pair->algorithm = static_cast<ULONG>(query.Int(0));
    pair->bits = static_cast<ULONG>(query.Int(1));
    pair->publicDer = query.Blob(2);
    pair->sealedPrivate = query.Blob(3);
    return Lookup::kFound;
}

// Replaces the pair of that usage as a whole, so public and sealed private key stay matched.
// SQLite's data_version does not move for a connection's own commits, so a cached copy of the old
// pair remains until InvalidateKeys is called.
bool StoreKeyPairInTransaction(sqlite3 *db, int64_t containerId, int usage, const KeyPairRecord &pair) {
    Statement upsert(db,
                     "INSERT OR REPLACE INTO key_pairs (container_id, usage, algorithm, bits, public_der,"
                     " sealed_private) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    upsert.Bind(1, containerId).Bind(2, usage).Bind(3, pair.algorithm).Bind(4, pair.bits);
    upsert.BindBlob(5, pair.publicDer).BindBlob(6, pair.sealedPrivate);
    return upsert.Run();
}

Lookup LoadCertificate(sqlite3 *db, int64_t containerId, int usage, std::vector<uint8_t> *der) {
    Statement query(db, "SELECT der FROM certificates WHERE container_id = ?1 AND usage = ?2");
    query.Bind(1, containerId).Bind(2, usage);
    int rc = query.Step();
    if (rc == SQLITE_DONE) return Lookup::kMissing;
    if (rc != SQLITE_ROW) return Lookup::kError;
    *der = query.Blob(0);
    return Lookup::kFound;
}

// Writes the certificate independently of the key pair: nothing here compares der with the stored
// public key.
bool StoreCertificateInTransaction(sqlite3 *db, int64_t containerId, int usage,
                                   std::span<const uint8_t> der) {
    Statement upsert(db,
                     "INSERT OR REPLACE INTO certificates (container_id, usage, der) VALUES (?1, ?2, ?3)");
    upsert.Bind(1, containerId).Bind(2, usage).BindBlob(3, der);
    return upsert.Run();
}

}  // namespace softskf
