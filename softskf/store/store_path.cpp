/*
 * Picks the store path from the environment or the home directory, and gets the directories and
 * the file in place. PrepareStoreFile creates missing directories from the top down, then opens
 * the file once to create and check it and closes it again. Store::Open runs this first because it
 * opens SQLite without the create flag. Failures come back as false with a reason in *error.
 */
#include "softskf/store/store_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/home_directory.h"

namespace softskf {
namespace {

std::string HomeDirectory() {
    char home[PATH_MAX];
    return PlatformHomeDirectory(home, sizeof home) ? std::string(home) : std::string();
}

// mkdir -p with mode 0700 for every directory it has to create.
bool MakeDirectories(const std::string &dir, std::string *error) {
    if (dir.empty()) return true;
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        *error = dir + " exists and is not a directory";
        return false;
    }
    // For /a/b/c with only /a present, the call recurses to /a/b and then /a, and creates b and c
    // on the way back.
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), error))
        return false;
    // EEXIST is accepted because another process may create the directory after the stat above.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create directory " + dir + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultStorePath() {
    // secure_getenv returns null in a process running with raised privileges, so the variables are
    // ignored there.
    const char *explicitPath = secure_getenv("SOFTSKF_STORE");
    if (explicitPath != nullptr && explicitPath[0] != '\0') return explicitPath;
    const char *dataHome = secure_getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is skipped in favour of the home directory.
    if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/softskf/store.db";
    std::string home = HomeDirectory();
    if (home.empty()) return std::string();
    return home + "/.local/share/softskf/store.db";
}

bool PrepareStoreFile(const std::string &path, std::string *error) {
    if (path.empty()) {
        *error = "no store path (set SOFTSKF_STORE or HOME)";
        return false;
    }
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash), error))
        return false;
    OwnFile file = 0;
    if (!OpenOwnFile(path, "store", &file, error)) return false;
    CloseOwnFile(file);
    return true;
}

bool OpenOwnFile(const std::string &path, const char *what, OwnFile *file, std::string *error) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = std::string("cannot open ") + what + " " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A file we just created may have lost bits to the umask only, never
    // gained them; an existing file keeps the mode its owner gave it.
    if (ok && info.st_size == 0 && (info.st_mode & 0777) != 0600) ok = fchmod(fd, 0600) == 0;
    // A failed fstat or fchmod ends here too, with the same message.
    if (!ok) {
        close(fd);
        *error = std::string(what) + " " + path + " is not a regular file";
        return false;
    }
    *file = fd;
    return true;
}

void CloseOwnFile(OwnFile file) {
    close(file);
}

}  // namespace softskf
