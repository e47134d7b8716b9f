// What the tests need of the operating system, for Linux and for the
// 32-bit Windows build run under Wine: libraries loaded as applications
// load the module, environment variables, files and temporary directories.
// test_platform_posix.cpp and test_platform_windows.cpp implement it.
#pragma once

#include <string>

namespace test_helpers {

// Loads the shared library (dlopen, LoadLibrary); null with the loader's
// words in `error` when it cannot.
void *OpenLibrary(const std::string &path, std::string *error);
// The library's export of that name; null when it has none.
void *FindSymbol(void *library, const char *name);
// The library's export of that ordinal number (Windows); null when it has
// none, and always on Linux.
void *FindOrdinal(void *library, unsigned ordinal);
void CloseLibrary(void *library);

// Sets an environment variable for this process and the programs it
// starts; a null value removes it.
void SetEnvironment(const char *name, const char *value);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(const std::string &path);

}  // namespace test_helpers
