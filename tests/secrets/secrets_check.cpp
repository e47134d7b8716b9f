// The secrets check: drives a whole session of the module on a fresh
// software token with distinctive PINs and keys (session_driver.h), then
// searches every file the run left, the trace, the saved output of the
// session and of the commands it ran, and the token's store files with
// the copies taken while the store was open, for each secret as raw bytes
// and as hex text. A finding names the secret and the file, never the
// secret's value. Exit status 0 when nothing is found and every step did
// what it should.
//
//   secrets_check [--keep]     --keep leaves the run's folder in /tmp
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/common/test_helpers.h"
#include "tests/secrets/private_key_secrets.h"
#include "tests/secrets/run_files.h"
#include "tests/secrets/run_pins.h"
#include "tests/secrets/secret_list.h"
#include "tests/secrets/session_driver.h"

using namespace secrets_check;

namespace {

constexpr size_t kExpectedPrivateKeys = 2;

bool ReadAll(int fd, void *data, size_t length) {
    auto *bytes = static_cast<uint8_t *>(data);
    while (length > 0) {
        ssize_t got = read(fd, bytes, length);
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// The private keys the session sends, added to the list; their count.
size_t ReceivePrivateKeys(int fd, SecretList *secrets, bool *malformed) {
    size_t received = 0;
    uint32_t nameLength = 0;
    while (ReadAll(fd, &nameLength, sizeof nameLength)) {
        std::string name(nameLength, '\0');
        uint32_t derLength = 0;
        if (nameLength > 256 || !ReadAll(fd, name.data(), name.size()) ||
            !ReadAll(fd, &derLength, sizeof derLength) || derLength > 65536) {
            *malformed = true;
            break;
        }
        std::vector<uint8_t> der(derLength);
        bool added = ReadAll(fd, der.data(), der.size()) && AddPrivateKeySecrets(name, der, secrets);
        OPENSSL_cleanse(der.data(), der.size());
        if (!added) {
            *malformed = true;
            break;
        }
        received++;
    }
    return received;
}

// The session in this child process, its output into the run's files.
[[noreturn]] void RunSession(const SessionSetup &setup) {
    int out =
        open((setup.directory + "/session.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err =
        open((setup.directory + "/session.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(3);
    bool ok = false;
    {
        SessionDriver driver(setup);
        ok = driver.Run();
    }
    close(setup.keyPipe);
    fflush(nullptr);
    // exit, not _exit: the module's and the device's exit paths run, and
    // so does the leak check of a sanitized build.
    exit(ok ? 0 : 1);
}

struct SearchFigures {
    size_t files = 0;
    uintmax_t bytes = 0;
    size_t findings = 0;
    bool dataValueSeen = false;  // the data object's value, in the clear in the store files
    bool traceSeen = false;      // the trace holds the logins
    size_t logCopies = 0;        // copies of the write-ahead log taken while the store was open
};

SearchFigures SearchRun(const std::string &directory, const SecretList &secrets) {
    SearchFigures figures;
    for (const std::string &file : RegularFiles(directory)) {
        std::string bytes = test_helpers::ReadFile(directory + "/" + file);
        figures.files++;
        figures.bytes += bytes.size();
        for (const Finding &finding : secrets.Search(bytes)) {
            printf("secrets: FOUND the %s (%s) in %s\n", finding.secret.c_str(), finding.form.c_str(),
                   file.c_str());
            figures.findings++;
        }
        const bool storeFile = file.find("store.db") != std::string::npos;
        if (storeFile && bytes.find("a data object of the secrets check") != std::string::npos)
            figures.dataValueSeen = true;
        if (storeFile && file.ends_with("-wal") && file.starts_with("snapshots/")) figures.logCopies++;
        if (file == "qzck.log" && bytes.find("C_Login() begin.") != std::string::npos)
            figures.traceSeen = true;
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    return figures;
}

bool WriteConfig(const SessionSetup &setup, const std::string &path) {
    std::ofstream out(path, std::ios::trunc);
    out << "skf_library = " << setup.softskfLibrary << "\ntrace_log = " << setup.directory << "/qzck.log\n";
    return out.good();
}

}  // namespace

int main(int argc, char **argv) {
    const bool keep = argc > 1 && strcmp(argv[1], "--keep") == 0;
    const auto started = std::chrono::steady_clock::now();
    SessionSetup setup;
    setup.directory = test_helpers::MakeTempDirectory("qz-secrets");
    if (setup.directory.empty()) {
        fprintf(stderr, "secrets: cannot make a temporary folder\n");
        return 2;
    }
    setup.storePath = setup.directory + "/store.db";
    setup.modulePath = QZ_MODULE_PATH;
    setup.softskfLibrary = QZ_SOFTSKF_LIBRARY;
    setup.softskfCommand = QZ_SOFTSKF_COMMAND;
    const std::string configPath = setup.directory + "/qz-pkcs11.conf";
    setenv("QZ_PKCS11_CONF", configPath.c_str(), 1);
    setenv("SOFTSKF_STORE", setup.storePath.c_str(), 1);
    setup.sm1Key.assign(16, 0);
    int keys[2];
    if (!WriteConfig(setup, configPath) || RAND_bytes(setup.sm1Key.data(), 16) != 1 ||
        pipe2(keys, O_CLOEXEC) != 0) {
        fprintf(stderr, "secrets: cannot prepare the run\n");
        return 2;
    }

    SecretList secrets;
    for (const RunPin &pin : kRunPins) secrets.Add(pin.name, pin.value);
    secrets.Add("SM1 key", setup.sm1Key.data(), setup.sm1Key.size());

    fflush(nullptr);
    setup.keyPipe = keys[1];
    pid_t child = fork();
    if (child == 0) RunSession(setup);
    close(keys[1]);
    OPENSSL_cleanse(setup.sm1Key.data(), setup.sm1Key.size());
    bool malformed = false;
    size_t privateKeys = child > 0 ? ReceivePrivateKeys(keys[0], &secrets, &malformed) : 0;
    close(keys[0]);
    int status = 0;
    bool sessionOk =
        child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;

    // The store once every connection has closed: SQLite has moved the
    // log's pages into the file and removed the log.
    SnapshotStore(setup.storePath, setup.directory + "/snapshots/after-close");
    SearchFigures figures = SearchRun(setup.directory, secrets);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    bool ok = figures.findings == 0;
    if (ok && !sessionOk) {
        // Searched and clean: what the session said may be shown.
        printf("secrets: the session failed (status %d):\n%s", status,
               test_helpers::ReadFile(setup.directory + "/session.err").c_str());
        ok = false;
    }
    if (privateKeys != kExpectedPrivateKeys || malformed) {
        printf("secrets: %zu of %zu private keys reached the check%s\n", privateKeys, kExpectedPrivateKeys,
               malformed ? " (a malformed record)" : "");
        ok = false;
    }
    // The search looks where the data is: the token's files show the data
    // object's value and the trace the logins, and the log was caught open.
    if (!figures.dataValueSeen || !figures.traceSeen || figures.logCopies == 0) {
        printf(
            "secrets: the files do not hold what the session did (data object value %s, trace %s, %zu log "
            "copies)\n",
            figures.dataValueSeen ? "seen" : "missing", figures.traceSeen ? "seen" : "missing",
            figures.logCopies);
        ok = false;
    }
    if (figures.findings == 0)
        printf("secrets: %zu secrets searched in %zu files, %ju bytes, none found (%.1f s)\n", secrets.size(),
               figures.files, figures.bytes, seconds);
    else
        printf("secrets: %zu secrets searched in %zu files, %ju bytes, %zu findings\n", secrets.size(),
               figures.files, figures.bytes, figures.findings);
    if (ok && !keep) {
        test_helpers::RemoveDirectory(setup.directory);
    } else {
        printf("secrets: the run's files are in %s\n", setup.directory.c_str());
    }
    return ok ? 0 : 1;
}
