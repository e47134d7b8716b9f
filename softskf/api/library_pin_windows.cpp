// SKF_APP.dll stays loaded for the life of the process once loaded, as
// libsoftskf.so does through -z nodelete: its tables are never destroyed
// (callers reach it from exit handlers), so an unload by FreeLibrary would
// leak them, and the store's SQLite connection with its open files, at
// every unload; pinned, they stay reachable and one connection serves the
// whole process.
#ifdef _WIN32

#include <windows.h>

namespace softskf {
namespace {

// Runs when the DLL is loaded (the C runtime runs it from DllMain, where
// GetModuleHandleEx, which takes no new library, may be called).
__attribute__((constructor)) void PinLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinLibrary), &self);
}

}  // namespace
}  // namespace softskf

#endif  // _WIN32
