// softskf list: the store's devices as an indented table.
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <stdio.h>

#include "softskf/cli/cli_commands.h"

namespace softskf::cli {
namespace {

// Gives the subject for display; bytes that do not parse give a note with their length instead of
// an error, so the listing goes on.
std::string CertificateSubject(const std::vector<uint8_t> &der) {
    const uint8_t *in = der.data();
    X509 *cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    if (cert == nullptr) return "(not an X.509 certificate, " + std::to_string(der.size()) + " bytes)";
    BIO *out = BIO_new(BIO_s_mem());
    std::string subject;
    // The RFC 2253 form prints the last name part first: /CN=Test/O=Org becomes O=Org,CN=Test.
    if (out != nullptr && X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) >= 0) {
        char *text = nullptr;
        long length = BIO_get_mem_data(out, &text);
        // text points into the BIO's own buffer and has no terminating zero, so it is copied by
        // length before the BIO is freed.
        subject.assign(text, static_cast<size_t>(length));
    }
    BIO_free(out);
    X509_free(cert);
    return subject;
}

// A dash stands for a missing key pair and also for one that could not be read. The text comes
// from the stored record alone, so no PIN is needed.
std::string KeyText(sqlite3 *db, int64_t containerId, int usage) {
    KeyPairRecord pair;
    Lookup found = LoadKeyPair(db, containerId, usage, &pair);
    if (found != Lookup::kFound) return "-";
    if (pair.algorithm == SGD_RSA) return "RSA-" + std::to_string(pair.bits);
    return "SM2";
}

std::string CertText(sqlite3 *db, int64_t containerId, int usage) {
    std::vector<uint8_t> der;
    // As in KeyText, a missing certificate and a failed lookup both show as a dash.
    if (LoadCertificate(db, containerId, usage, &der) != Lookup::kFound) return "-";
    return CertificateSubject(der);
}

void PrintPins(sqlite3 *db, int64_t applicationId) {
    for (ULONG type : {static_cast<ULONG>(USER_TYPE), static_cast<ULONG>(ADMIN_TYPE)}) {
        PinRecord pin;
        // A PIN type without a readable record gets no line, and the other type is still printed.
        if (LoadPin(db, applicationId, type, &pin) != Lookup::kFound) continue;
        // The casts give printf the type that %lu expects, whatever width ULONG has.
        printf("    %-9s %lu of %lu retries left%s\n", type == USER_TYPE ? "user PIN" : "SO PIN",
               static_cast<unsigned long>(pin.remainingRetries), static_cast<unsigned long>(pin.maxRetries),
               pin.remainingRetries == 0 ? " (locked)" : "");
    }
}

void PrintContainers(sqlite3 *db, int64_t applicationId) {
    std::vector<std::string> names;
    ListContainerNames(db, applicationId, &names);
    for (const std::string &name : names) {
        ContainerRecord container;
        // A container that cannot be loaded is left out and the rest are still listed.
        if (FindContainer(db, applicationId, name, &container) != Lookup::kFound) continue;
        printf("    container %s\n", name.c_str());
        // Both usages get a line even when empty, so each container shows the same shape. The
        // temporary strings behind c_str() live until printf returns.
        printf("      %-10s key %-9s certificate %s\n", "signing",
               KeyText(db, container.id, kSignUsage).c_str(), CertText(db, container.id, kSignUsage).c_str());
        printf("      %-10s key %-9s certificate %s\n", "encryption",
               KeyText(db, container.id, kExchangeUsage).c_str(),
               CertText(db, container.id, kExchangeUsage).c_str());
    }
}

void PrintFiles(sqlite3 *db, int64_t applicationId) {
    std::vector<std::string> names;
    ListFileNames(db, applicationId, &names);
    if (names.empty()) return;
    // The widths here must match those of the row format below, or the columns drift apart.
    printf("    %-32s %8s %5s %5s\n", "file", "size", "read", "write");
    for (const std::string &name : names) {
        FileRecord file;
        if (FindFile(db, applicationId, name, &file) != Lookup::kFound) continue;
        // Rights print as at least two hex digits in a column of five, so 5 shows as 05 and 0xFF
        // as FF.
        printf("    %-32s %8lu %5.2lX %5.2lX\n", name.c_str(), static_cast<unsigned long>(file.size),
               static_cast<unsigned long>(file.readRights), static_cast<unsigned long>(file.writeRights));
    }
}

// Prints the device, then for each application its PINs, containers and files. Each printer adds
// its own deeper indent, and all of them read through the same db, inside the transaction RunList
// holds.
void PrintDevice(sqlite3 *db, const DeviceRecord &device) {
    printf("device %s (%s)\n", device.name.c_str(), device.present ? "present" : "unplugged");
    printf("  label \"%s\"  serial \"%s\"  manufacturer \"%s\"  issuer \"%s\"  hw %u.%u  fw %u.%u\n",
           device.label.c_str(), device.serial.c_str(), device.manufacturer.c_str(), device.issuer.c_str(),
           device.hwMajor, device.hwMinor, device.fwMajor, device.fwMinor);
    std::vector<std::string> apps;
    ListApplicationNames(db, device.id, &apps);
    for (const std::string &appName : apps) {
        ApplicationRecord app;
        if (FindApplication(db, device.id, appName, &app) != Lookup::kFound) continue;
        printf("  application %s\n", appName.c_str());
        PrintPins(db, app.id);
        PrintContainers(db, app.id);
        PrintFiles(db, app.id);
    }
}

// One read transaction for the whole listing, so that it is one consistent
// picture even while another process writes.
class ReadSnapshot {
public:
    // A plain BEGIN in SQLite takes no lock yet; the picture is fixed by the first read after it.
    explicit ReadSnapshot(sqlite3 *db) : db_(db) { sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr); }
    // Ends the transaction on each way out of RunList, the early failures included.
    ~ReadSnapshot() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    // A copy would run COMMIT a second time.
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    // Borrowed; the store must stay open until this object is gone.
    sqlite3 *db_;
};

}  // namespace

// With a name, lists that one device; without, all that ListDeviceNames gives.
int RunList(CommandContext &context, const ParsedArgs &args) {
    std::string error;
    if (!OpenStore(context, &error)) return Fail(error);
    sqlite3 *db = context.store->db();
    // Declared before the first query so that finding the devices and printing their contents
    // share one transaction.
    ReadSnapshot snapshot(db);
    std::vector<std::string> names;
    if (!args.positional.empty()) {
        names.push_back(args.positional[0]);
    } else if (!ListDeviceNames(db, false, &names)) {
        return Fail("cannot read the store");
    }
    // Read everything first so that an unknown name prints nothing.
    std::vector<DeviceRecord> devices;
    for (const std::string &name : names) {
        DeviceRecord device;
        Lookup found = FindDevice(db, name, &device);
        // A missing device and an unreadable store get different messages, and either one ends the
        // command with nothing on standard output.
        if (found == Lookup::kMissing) return Fail("no device named " + name);
        if (found == Lookup::kError) return Fail("cannot read the store");
        devices.push_back(device);
    }
    // This is reached just for a listing without a name, as a named device was either found or has
    // already returned an error.
    if (devices.empty()) printf("no devices in %s\n", context.storePath.c_str());
    for (const DeviceRecord &device : devices) PrintDevice(db, device);
    return 0;
}

}  // namespace softskf::cli
