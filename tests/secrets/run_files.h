// The files of one run of the secrets check: copies of the software
// token's store files taken while the store is open (SQLite removes its
// write-ahead log when the last connection closes), the saved output of the
// commands the run starts, and the list of every file the run left.
#pragma once

#include <string>
#include <vector>

#include "tests/common/test_helpers.h"

namespace secrets_check {

// Copies the store file and its -wal, -shm and -journal files, those that
// exist now, into the folder (made when missing). The number copied.
int SnapshotStore(const std::string &storePath, const std::string &folder);

// Writes a command's standard output and standard error to NAME.out and
// NAME.err in the folder (made when missing).
bool SaveOutput(const std::string &folder, const std::string &name,
                const test_helpers::CommandResult &result);

// Every regular file under the folder, as paths relative to it, sorted.
std::vector<std::string> RegularFiles(const std::string &folder);

}  // namespace secrets_check
