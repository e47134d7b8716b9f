// The Windows calls of skf_app_load_test, apart: <windows.h> declares its own
// ULONG (unsigned long), which interface/skf_api.h's 32-bit ULONG
// (uint32_t) cannot share a translation unit with.
#pragma once

#include <string>
#include <vector>

namespace skf_app_test {

// LoadLibrary; null on failure, with *error set to GetLastError().
void *LoadLibraryFile(const std::string &path, unsigned long *error);
void FreeLibraryFile(void *library);
// Whether a library of that file name is loaded in this process now.
bool IsLoaded(const char *fileName);
// GetProcAddress by ordinal and by name; null when not exported.
void *ExportByOrdinal(void *library, unsigned ordinal);
void *ExportByName(void *library, const char *name);

// A new directory in this program's folder of the temporary folder
// (%TEMP%\softskf_windows_tests); empty on failure.
std::string MakeTempDirectory();
// Removes that folder with what earlier runs left in it: the library keeps
// its store open until the process ends, so a run cannot remove its own.
void RemoveEarlierRunsDirectories();
// Whether the file is a reparse point (a symbolic link, say) itself.
bool IsReparsePoint(const std::string &path);
// Removes the store file (and SQLite's files beside it) and the directory.
void RemoveStoreDirectory(const std::string &dir, const std::string &store);
// SetEnvironmentVariable; a null value removes the variable.
bool SetEnvironment(const char *name, const char *value);
// CreateSymbolicLink of a file; false (with *error set to GetLastError())
// when the system or the user may not make one.
bool MakeFileSymbolicLink(const std::string &link, const std::string &target, unsigned long *error);
// The path of this program's own .exe (GetModuleFileName).
std::string ThisProgramPath();
// Runs the program with the arguments and waits: its exit status, or -1.
int RunProgram(const std::string &program, const std::vector<std::string> &args);

}  // namespace skf_app_test
