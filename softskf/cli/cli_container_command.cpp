// softskf container: create or update a key container in one transaction.
#include "softskf/cli/cli_commands.h"
#include "softskf/cli/cli_key_files.h"
#include "softskf/crypto/key_material.h"
#include "softskf/crypto/pin_secret.h"

namespace softskf::cli {
namespace {

// What the command will put in the container, gathered before the store
// is changed so that bad input changes nothing.
struct ContainerPlan {
    PkeyPtr signKey;                // new signing key pair, or null
    std::vector<uint8_t> signCert;  // empty: leave as is
    std::vector<uint8_t> encCert;
    // Filled by VerifyPin in RunContainer only when signKey is set; ApplyPlan reads it only in
    // that same case.
    SecureBytes appKey;  // unsealed with the user PIN when a key is stored
};

// Null has two meanings, told apart by error: with no source option the result is null and error
// stays empty, which is valid for a command that only stores certificates. The caller therefore
// tests error and not the key.
PkeyPtr MakeOrReadKey(const ParsedArgs &args, std::string *error) {
    int sources = (args.Has("rsa") ? 1 : 0) + (args.Has("sm2") ? 1 : 0) + (args.Has("key") ? 1 : 0);
    if (sources > 1) {
        *error = "give at most one of --rsa, --sm2 and --key";
        return nullptr;
    }
    PkeyPtr key;
    if (args.Has("rsa")) {
        std::string bits = args.Get("rsa");
        if (bits != "1024" && bits != "2048") {
            *error = "--rsa takes 1024 or 2048";
            return nullptr;
        }
        key = GenerateRsaKey(bits == "1024" ? 1024 : 2048);
    } else if (args.Has("sm2")) {
        key = GenerateSm2Key();
    } else if (args.Has("key")) {
        return ReadPrivateKeyFile(args.Get("key"), error);
    }
    if (sources == 1 && !key) *error = "key generation failed";
    return key;
}

// The container's current signing public key, when it has one.
PkeyPtr StoredSigningKey(sqlite3 *db, int64_t applicationId, const std::string &name) {
    // Null covers a missing container, a container without a signing pair and a failed lookup
    // alike. Only the public half is read, so no PIN is needed.
    ContainerRecord container;
    KeyPairRecord pair;
    if (FindContainer(db, applicationId, name, &container) != Lookup::kFound ||
        LoadKeyPair(db, container.id, kSignUsage, &pair) != Lookup::kFound)
        return nullptr;
    return ParsePublicKey(pair.publicDer);
}

// Fills signCert and encCert in the plan and writes nothing to the store. It must run after
// signKey is set, because a new key takes precedence over the stored one when --cert is matched
// and is the only key --self-signed-cert can use.
bool PlanCertificates(const ParsedArgs &args, sqlite3 *db, int64_t applicationId, const std::string &name,
                      ContainerPlan *plan, std::string *error) {
    if (args.Has("cert") && args.Has("self-signed-cert")) {
        *error = "give at most one of --cert and --self-signed-cert";
        return false;
    }
    // Read before the self-signed branch returns, so that --enc-cert and --self-signed-cert can be
    // given together.
    if (args.Has("enc-cert") && !ReadCertificateFile(args.Get("enc-cert"), &plan->encCert, error))
        return false;
    if (args.Has("self-signed-cert")) {
        if (!plan->signKey) {
            *error = "--self-signed-cert needs a new key (--rsa, --sm2 or --key)";
            return false;
        }
        return MakeSelfSignedCertificate(plan->signKey.get(), args.Get("self-signed-cert"), &plan->signCert,
                                         error);
    }
    if (!args.Has("cert")) return true;
    if (!ReadCertificateFile(args.Get("cert"), &plan->signCert, error)) return false;
    // Declared outside the if because key only borrows the pointer: the stored key must live until
    // the match test below is done.
    PkeyPtr stored;
    EVP_PKEY *key = plan->signKey.get();
    if (key == nullptr) {
        stored = StoredSigningKey(db, applicationId, name);
        key = stored.get();
    }
    // With neither a new nor a stored key there is nothing to compare, so a certificate can be put
    // in a container before its key.
    if (key != nullptr && !CertificateMatchesKey(plan->signCert, key)) {
        *error = "the certificate in " + args.Get("cert") + " does not match the container's signing key";
        return false;
    }
    return true;
}

// Writes the whole plan inside one transaction. Each failure returns before Commit, which is
// reached only when every part has been stored.
ULONG ApplyPlan(sqlite3 *db, int64_t applicationId, const std::string &name, const ContainerPlan &plan) {
    Transaction transaction(db);
    if (!transaction.begun()) return SAR_FAIL;
    int64_t containerId = 0;
    // The container comes first because sealing needs its id: SealKeyPair takes the container id
    // and the usage along with the application key, and the rows stored below refer to the same
    // id.
    ULONG rv = EnsureContainerInTransaction(db, applicationId, name, &containerId);
    if (rv != SAR_OK) return rv;
    if (plan.signKey) {
        KeyPairRecord pair;
        if (!SealKeyPair(plan.signKey.get(), plan.appKey, containerId, kSignUsage, &pair) ||
            !StoreKeyPairInTransaction(db, containerId, kSignUsage, pair))
            return SAR_FAIL;
    }
    if (!plan.signCert.empty() && !StoreCertificateInTransaction(db, containerId, kSignUsage, plan.signCert))
        return SAR_FAIL;
    if (!plan.encCert.empty() &&
        !StoreCertificateInTransaction(db, containerId, kExchangeUsage, plan.encCert))
        return SAR_FAIL;
    return transaction.Commit() ? SAR_OK : SAR_FAIL;
}

}  // namespace

// Everything that can be refused is settled before ApplyPlan: names, key source, certificates and,
// last, the PIN. OpenStore is not called here, so context.store is used only after
// FindDeviceApplication has succeeded.
int RunContainer(CommandContext &context, const ParsedArgs &args) {
    const std::string &name = args.positional[1];
    if (name.empty() || name.size() > kMaxContainerNameLength)
        return Fail("container name must be 1 to " + std::to_string(kMaxContainerNameLength) + " bytes");
    DeviceRecord device;
    ApplicationRecord app;
    std::string error;
    if (!FindDeviceApplication(context, args.positional[0], args.Get("app"), &device, &app, &error))
        return Fail(error);
    sqlite3 *db = context.store->db();
    ContainerPlan plan;
    plan.signKey = MakeOrReadKey(args, &error);
    if (!error.empty()) return Fail(error);
    if (!PlanCertificates(args, db, app.id, name, &plan, &error)) return Fail(error);
    // The PIN is asked for only when a private key will be sealed; an update with certificates
    // alone works without it. The check also yields the application key that ApplyPlan seals with.
    if (plan.signKey) {
        if (!args.Has("user-pin")) return Fail("storing a private key needs --user-pin");
        // As for unblock: a refused PIN leaves the retry count alone.
        ULONG rv = VerifyPin(db, app.id, USER_TYPE, args.Get("user-pin"), false, nullptr, &plan.appKey);
        if (rv != SAR_OK) return Fail("user PIN refused: " + DescribeResult(rv));
    }
    ULONG rv = ApplyPlan(db, app.id, name, plan);
    if (rv != SAR_OK) return Fail("cannot store container " + name + ": " + DescribeResult(rv));
    return 0;
}

}  // namespace softskf::cli
