#include "platform/elevation.h"

#include "platform/windows/win32.h"

// Only after windows.h.
#include <sddl.h>
#include <shellapi.h>

#include "platform/system_parts.h"
#include "support/on_exit.h"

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

Path create_administrators_folder(std::string_view prefix) {
    // In the system's own temporary folder, where a user may make folders but not rename another's: in the user's,
    // the user could rename the new folder before it is held. Full control for the Administrators group and the
    // system, inherited by all that is made inside, and nothing inherited from the folder around it.
    const Path location =
        path_from(
            narrow(fetch_text([](wchar_t* buffer, UINT size) { return GetSystemWindowsDirectoryW(buffer, size); }))) /
        "Temp";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        throw_last_error(path_from(prefix));
    }
    const OnExit release([&] { LocalFree(descriptor); });
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    return unique_folder_in(location, prefix, [&](const Path& folder) {
        if (CreateDirectoryW(folder.c_str(), &attributes)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw_last_error(folder);
        return false;
    });
}

}  // namespace kivrel::platform
