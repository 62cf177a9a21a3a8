#include "platform/process_end.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace kivrel::platform {
namespace {

/// The C runtime's own ending would go through ExitProcess, which runs the detach code of every loaded library
/// after it has killed the other threads: one that waits there for a lock that a killed thread held hangs the
/// process for good. Terminating the process runs none of it.
[[noreturn]] void terminate_self(UINT code) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), code);
    std::_Exit(static_cast<int>(code));  // Not reached: terminating the own process does not return.
}

}  // namespace

void end_process_now(int code) { terminate_self(static_cast<UINT>(code)); }

void end_process_as_interrupted() { terminate_self(STATUS_CONTROL_C_EXIT); }

}  // namespace kivrel::platform
