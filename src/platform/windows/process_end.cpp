#include "platform/process_end.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/brief_work.h"

namespace kivrel::platform {
namespace {

/// The C runtime's own ending would go through ExitProcess, which runs the detach code of every loaded library
/// after it has killed the other threads: one that waits there for a lock that a killed thread held hangs the
/// process for good. Terminating the process runs none of it.
[[noreturn]] void terminate_self(UINT code) {
    flush_c_streams_briefly();
    TerminateProcess(GetCurrentProcess(), code);
    std::_Exit(static_cast<int>(code));  // Not reached: terminating the own process does not return.
}

}  // namespace

// A handle cannot be told to write without waiting, nor asked whether a pipe has room: the write runs on a helper
// that the ending waits for only briefly, and that ends with the process.
void write_error_without_waiting(std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    finishes_within(end_write_limit, [error, text = std::string(text)] {
        DWORD written = 0;
        for (std::size_t done = 0; done < text.size(); done += written) {
            const auto size = static_cast<DWORD>(text.size() - done);
            if (!WriteFile(error, text.data() + done, size, &written, nullptr) || written == 0) return;
        }
    });
}

void end_process_now(int code) { terminate_self(static_cast<UINT>(code)); }

void end_process_as_interrupted() { terminate_self(STATUS_CONTROL_C_EXIT); }

}  // namespace kivrel::platform
