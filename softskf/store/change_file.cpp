// The change counter's file on Linux: pread/pwrite at offset 0 and a POSIX
// record lock for updates. The file is made and checked as the store file
// is (OpenOwnFile: mode 0600, no symbolic link, a regular file), and must
// also belong to this user.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "softskf/store/change_counter.h"

namespace softskf {

bool OpenCounterFile(const std::string &path, OwnFile *file, std::string *error) {
    if (!OpenOwnFile(path, "change counter", file, error)) return false;
    struct stat info;
    if (fstat(*file, &info) == 0 && info.st_uid == geteuid()) return true;
    CloseOwnFile(*file);
    *error = "change counter " + path + " belongs to another user";
    return false;
}

long ReadCounterFile(OwnFile file, void *bytes, unsigned long size) {
    return static_cast<long>(pread(file, bytes, size, 0));
}

long WriteCounterFile(OwnFile file, const void *bytes, unsigned long size) {
    return static_cast<long>(pwrite(file, bytes, size, 0));
}

// The whole file, waiting for another process's update to end.
bool LockCounterFile(OwnFile file) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(file, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

void UnlockCounterFile(OwnFile file) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(file, F_SETLK, &lock);
}

}  // namespace softskf
