// How the test control softskf_test_kill_at_call ends the process: at once,
// as a power cut or `kill -9` would, running no exit handler and flushing
// nothing. SIGKILL on Linux; TerminateProcess on Windows.
#pragma once

namespace softskf {

// The exit status a process killed on Windows ends with (128 + SIGKILL, as
// a shell reports a killed process).
constexpr unsigned kKilledExitCode = 137;

[[noreturn]] void KillThisProcess();

}  // namespace softskf
