// Ownership of a Win32 handle, and whole reads and writes through one that is a file's.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/path.h"

namespace kivrel::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

using Handle = std::unique_ptr<void, HandleCloser>;

/// Empty for both of the values by which Win32 reports a failure.
inline Handle own(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

/// The bytes from the file's present position on, until the end or `limit` of them. `subject` names the file in a
/// failure.
std::string read_from(const Handle& file, const Path& subject, std::size_t limit);

/// Writes every byte, and returns once they are on the disk.
void write_durably(const Handle& file, const Path& subject, std::string_view bytes);

}  // namespace kivrel::platform
