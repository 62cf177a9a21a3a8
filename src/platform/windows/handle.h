// Ownership of a Win32 handle.
#pragma once

#include <windows.h>

#include <memory>

namespace kivrel::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

using Handle = std::unique_ptr<void, HandleCloser>;

/// Empty for both of the values by which Win32 reports a failure.
inline Handle own(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

}  // namespace kivrel::platform
