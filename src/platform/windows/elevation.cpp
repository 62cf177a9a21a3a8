#include "platform/elevation.h"

#include "platform/windows/win32.h"

// Only after windows.h.
#include <shellapi.h>

namespace kivrel::platform {

bool can_elevate() { return true; }

bool start_elevated(const ElevatedStart& start) {
    const std::wstring program = start.program.wstring();
    const std::wstring arguments = widen(windows_command_line(start.arguments));
    const std::wstring folder = start.working_folder.wstring();
    // Its answer is a number dressed as a handle: above 32 means started.
    const HINSTANCE answer =
        ShellExecuteW(nullptr, L"runas", program.c_str(), arguments.c_str(), folder.c_str(), SW_HIDE);
    return reinterpret_cast<INT_PTR>(answer) > 32;
}

}  // namespace kivrel::platform
