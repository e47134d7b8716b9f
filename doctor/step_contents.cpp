// The application the module shows: its PIN retry counts, its containers
// read by the module's own token load, and its data files.
#include <string.h>

#include <memory>
#include <vector>

#include "base/memory.h"
#include "base/trace.h"
#include "device/device_calls.h"
#include "doctor/device_text.h"
#include "doctor/joined.h"
#include "doctor/token_contents.h"
#include "storage/token_containers.h"
#include "storage/token_key_labels.h"
#include "storage/token_loader.h"

namespace {

// Shows one PIN as an item of the list. When the device does not tell the counts, an error text is
// shown and no problem is recorded, so the exit code is not touched. The item is closed on that
// way out too, since Report needs the pair.
void ReportPin(Report &report, void *application, ULONG type, const char *key, const char *title) {
    ULONG maxRetries = 0, retriesLeft = 0;
    BOOL isDefault = FALSE;
    ULONG result = device::SKF_GetPINInfo(application, type, &maxRetries, &retriesLeft, &isDefault);
    report.BeginItem(title);
    report.Text("pin", nullptr, key);
    if (result != SAR_OK) {
        report.Text("error", "retry counts not told", ResultText(result));
        report.EndItem();
        return;
    }
    report.Number("max_retries", "retries allowed", maxRetries);
    report.Number("retries_left", "retries left", retriesLeft);
    report.Flag("default_pin", "still the default PIN", isDefault != FALSE);
    // No retries left means a locked PIN. For the user PIN this is a problem and can decide the
    // exit code; for the security officer's PIN, below, it is only a note.
    if (retriesLeft == 0 && type == USER_TYPE)
        report.Problem(DOCTOR_TOKEN_CONTENTS,
                       "The user PIN is locked: the security officer sets a new one "
                       "(pkcs11-tool --init-pin --login --login-type so)");
    if (retriesLeft == 0 && type == ADMIN_TYPE)
        report.Note("The security officer's PIN is locked: only the token's issuer can reset it");
    report.EndItem();
}

// Opens the container just to ask its type and closes it before the result is looked at, so the
// handle is released on failure too. When opening fails, the type is not asked and the code of the
// opening is the one shown.
std::string ContainerTypeText(void *application, const std::string &name) {
    HCONTAINER container = nullptr;
    ULONG result = device::SKF_OpenContainer(application, const_cast<LPSTR>(name.c_str()), &container);
    ULONG type = 0;
    if (result == SAR_OK) result = device::SKF_GetContainerType(container, &type);
    if (container != nullptr) device::SKF_CloseContainer(container);
    if (result != SAR_OK) return Joined({"unknown (", ResultText(result), ")"});
    // Devices number container types two ways; the module takes the key's
    // kind and size from the key the container exports, not from this.
    if (type == 0) return "0 (no key pair; an SM2 pair where 1 and 2 mean RSA sizes)";
    if (type == 1) return "1 (a key pair: RSA; RSA-1024 in the older numbering)";
    if (type == 2) return "2 (a key pair: ECC; RSA-2048 in the older numbering)";
    return std::to_string(type) + " (not one the module knows)";
}

// Whatever is neither a certificate nor a public key is called a private key, so a further object
// class would need a line of its own here.
const char *ClassText(CK_OBJECT_CLASS objectClass) {
    if (objectClass == CKO_CERTIFICATE) return "certificate";
    if (objectClass == CKO_PUBLIC_KEY) return "public key";
    return "private key";
}

// Nothing found here counts as a problem: a certificate that cannot be parsed is shown as such,
// and one outside its dates gets a note, so neither changes the exit code.
void ReportCertificate(Report &report, const CONTAINER_RECORD &record) {
    CERTIFICATE_TEXT text;
    if (!DescribeCertificate(record.certificate, record.certificateLen, &text)) {
        report.Text("certificate", "certificate", "not readable as X.509");
        return;
    }
    report.Text("certificate_subject", "certificate subject", text.subject);
    report.Text("certificate_not_before", "valid from", text.notBefore);
    report.Text("certificate_not_after", "valid until", text.notAfter);
    // The lengths are compared first, so memcmp runs only over ids of the same length.
    const bool sameKey =
        record.idLen == record.keyIdLen && memcmp(record.id, record.keyId, record.idLen) == 0;
    report.Flag("certificate_matches_key", "certifies the container's key", sameKey);
    if (text.expired) report.Note("The certificate of '" + text.subject + "' has expired: ask for a new one");
    if (text.notYetValid) report.Note("The certificate of '" + text.subject + "' is not valid yet");
}

// One container, read as the module's load reads it; true when it shows
// objects.
bool ReportContainer(Report &report, void *application, const char *fileNames, const std::string &name,
                     CK_ULONG k) {
    auto record = std::make_unique<CONTAINER_RECORD>();
    // rows only points into this vector, which must therefore keep its size and outlive the loop
    // over the rows below.
    std::vector<LOADED_OBJECT> objects(LOADED_OBJECT_CAPACITY);
    LOAD_ROWS rows{.objects = objects.data(), .count = 0};
    // Has to come before the label is read, as it would wipe givenLabel.
    memset(record.get(), 0, sizeof(CONTAINER_RECORD));
    // The label goes into the same record that is then handed to the load. One that cannot be read
    // is no failure: its length becomes 0 and the container is read all the same.
    if (!ReadKeyLabel(application, fileNames, name.c_str(), record->givenLabel, &record->givenLabelLen))
        record->givenLabelLen = 0;
    const CK_RV rv = ReadNamedContainerObjects(application, name.c_str(), k, record.get(), &rows);
    report.BeginItem(name);
    report.Text("name", nullptr, name);
    // The type is asked apart from the load, so a container that failed to load still shows it.
    report.Text("type", "type", ContainerTypeText(application, name));
    if (rv != CKR_OK) {
        report.Problem(DOCTOR_TOKEN_CONTENTS, "Container '" + name + "' cannot be read (" + RvName(rv) +
                                                  "): the module's token load fails with it; take the token "
                                                  "out and put it back, or ask its issuer");
        report.EndItem();
        return false;
    }
    report.BeginList("objects", "objects the module makes of it");
    for (CK_ULONG i = 0; i < rows.count; i++) {
        const LOADED_OBJECT &row = rows.objects[i];
        report.BeginItem(ClassText(row.objectClass));
        report.Text("class", nullptr, ClassText(row.objectClass));
        if (row.objectClass == CKO_PUBLIC_KEY) {
            const auto *key = static_cast<const PUBLIC_KEY_DESC *>(row.description);
            const bool rsa = key->keyType == CKK_RSA;
            report.Text("kind", "kind", rsa ? "RSA" : "SM2");
            // The size of an RSA key comes from the loaded record; SM2 works on a 256-bit curve,
            // so its size is fixed.
            report.Number("bits", "bits", rsa ? record->modulusBits : 256);
        }
        report.EndItem();
    }
    report.EndList();
    if (record->labelLen != 0)
        report.Text("label", "label",
                    std::string(reinterpret_cast<const char *>(record->label), record->labelLen));
    if (record->certificateLen != 0) ReportCertificate(report, *record);
    // A load can succeed and still give no object. That is a problem of its own, told apart from
    // the failed read above, which returned early.
    if (rows.count == 0)
        report.Problem(DOCTOR_TOKEN_CONTENTS,
                       "Container '" + name +
                           "' holds no certificate and no key pair the module can use: "
                           "it shows nothing; generate a key pair (see README "
                           "'Enrolling a fresh token')");
    report.EndItem();
    return rows.count != 0;
}

// Reports the containers in the order of the device's list, numbering them from 1. One that cannot
// be read does not stop the walk; the next is still reported.
void ReportContainers(Report &report, void *application, const char *fileNames, const std::string &name) {
    char *names = nullptr;
    CK_RV rv = ReadDeviceNameList(application, DeviceNameList::kContainers, &names);
    report.BeginList("containers", "containers");
    CK_ULONG k = 0, shown = 0;
    // The names stand one after the other, each ended by a zero byte, with an empty name at the
    // end. For "A" and "BC", at moves on by 2, then by 3, and then stands on the empty name. rv is
    // tested first, so a list that could not be read is not looked into.
    for (const char *at = names; rv == CKR_OK && *at != '\0' && k < HIGHEST_CONTAINER_NUMBER;
         at += strlen(at) + 1)
        if (ReportContainer(report, application, fileNames, at, ++k)) shown++;
    report.EndList();
    // Only after the loop, because at points into this block.
    ReleaseBlock(names);
    if (rv != CKR_OK)
        report.Problem(DOCTOR_TOKEN_CONTENTS, "The container list of application '" + name +
                                                  "' cannot be read (" + RvName(rv) +
                                                  "): take the token out and put it back");
    else if (k == 0)
        report.Problem(DOCTOR_TOKEN_CONTENTS, "Application '" + name +
                                                  "' has no container: the token is not enrolled; see README "
                                                  "'Enrolling a fresh token'");
}

// Judges a file by its name first and by its contents only when the name has a data file's number.
// A label file is known by the nine characters of its prefix; what follows them is not compared.
const char *FileKind(void *application, const char *name) {
    if (DataFileNumber(name) == 0)
        return strncmp(name, "qz_label_", 9) == 0 ? "a key pair's label"
                                                  : "not shown (not a data object's name)";
    DATA_OBJECT_DESC *description = nullptr;
    bool unfinished = false;
    CK_BYTE digest[kDataFileDigestSize];
    CK_RV rv = ReadDataFileContents(application, name, &description, &unfinished, digest);
    // The description and the digest are not needed here: the return value and the unfinished flag
    // alone decide the text, so the description is freed at once.
    FreeDataObjectDesc(description);
    if (rv == CKR_OK) return "a data object";
    return unfinished ? "not shown (an interrupted write; the module removes it)"
                      : "not shown (not a data object's contents)";
}

void ReportFiles(Report &report, void *application, const char *fileNames) {
    report.BeginList("files", "data files");
    for (const char *at = fileNames; *at != '\0'; at += strlen(at) + 1) {
        FILEATTRIBUTE information;
        memset(&information, 0, sizeof information);
        // A size the device does not tell becomes an error text in the item and no problem; the
        // file's kind is still worked out and shown.
        ULONG result = device::SKF_GetFileInfo(application, const_cast<LPSTR>(at), &information);
        report.BeginItem(at);
        report.Text("name", nullptr, at);
        if (result == SAR_OK)
            report.Number("size", "size", information.FileSize);
        else
            report.Text("error", "size not told", ResultText(result));
        report.Text("kind", "what the module makes of it", FileKind(application, at));
        report.EndItem();
    }
    report.EndList();
}

}  // namespace

// Reports the PINs first, so their counts are shown even when the file list cannot be read. The
// file list comes before the containers because their labels are looked up in it, and without it
// neither containers nor files are reported.
void ReportApplicationContents(Report &report, void *application, const std::string &name) {
    report.BeginList("pins", "PIN retry counts");
    ReportPin(report, application, USER_TYPE, "user", "user PIN");
    ReportPin(report, application, ADMIN_TYPE, "so", "security officer's PIN");
    report.EndList();
    char *fileNames = nullptr;
    CK_RV rv = ListFiles(application, &fileNames);
    if (rv != CKR_OK) {
        report.Problem(DOCTOR_TOKEN_CONTENTS, "The file list of application '" + name + "' cannot be read (" +
                                                  RvName(rv) + "): the module shows nothing of the token");
        return;
    }
    ReportContainers(report, application, fileNames, name);
    ReportFiles(report, application, fileNames);
    // Both steps above read names straight from this block, so it is released last.
    ReleaseBlock(fileNames);
}
