// Where the software device keeps its store, and making sure the file and
// its directory exist with owner-only modes before SQLite opens them.
#pragma once

#include <string>

namespace softskf {

#ifdef _WIN32
using OwnFile = void *;  // a HANDLE
#else
using OwnFile = int;
#endif

// The store path: $SOFTSKF_STORE, else $XDG_DATA_HOME/softskf/store.db,
// else ~/.local/share/softskf/store.db. Empty when none can be formed.
// (On Windows, store_path_windows.cpp: %SOFTSKF_STORE%, else
// %LOCALAPPDATA%\softskf\store.db.)
std::string DefaultStorePath();

// Creates the store's directory (mode 0700) when missing and the store file
// (mode 0600) when missing. A symbolic link as the file is refused (on
// Windows any reparse point). On failure returns false and puts a one-line
// reason in *error.
bool PrepareStoreFile(const std::string &path, std::string *error);

// Opens for reading and writing, creating when missing with mode 0600, the
// regular file at path (its directory must exist), refusing a symbolic link
// as PrepareStoreFile does. On failure returns false and puts a one-line
// reason naming the file as `what` in *error.
bool OpenOwnFile(const std::string &path, const char *what, OwnFile *file, std::string *error);
void CloseOwnFile(OwnFile file);

}  // namespace softskf
