#include "softskf/api/process_kill.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cstdlib>

namespace softskf {

void KillThisProcess() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), kKilledExitCode);
#else
    raise(SIGKILL);
#endif
    // Not reached; should the kill not take, the process still ends here.
    std::_Exit(static_cast<int>(kKilledExitCode));
}

}  // namespace softskf
