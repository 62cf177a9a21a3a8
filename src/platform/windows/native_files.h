// Opening, renaming and removing an entry of a folder through the folder's own handle, by the native calls of the
// system: a name opened relative to a handle is looked up in that very folder, whatever its path leads to meanwhile,
// and taken as it is spelled (Win32 would drop a final dot or space). Failures are OsErrors, their codes the Win32
// codes that the native statuses map to.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>

#include "platform/windows/handle.h"
#include "support/path.h"

namespace kivrel::platform::native {

/// How an entry is opened: what `NtCreateFile` takes beside the name.
struct Opening {
    ACCESS_MASK access;
    ULONG share;
    /// Whether the entry is made new: a taken name then fails (ERROR_ALREADY_EXISTS). Otherwise it must exist.
    bool create = false;
    /// For a new entry: a folder, not a file.
    bool folder = false;
    /// For a new entry: the security that it is made with, from its first instant; otherwise what its folder passes
    /// on.
    PSECURITY_DESCRIPTOR security = nullptr;
};

/// The entry of `folder` that has the name, a single name and never a path, the entry itself: a reparse point at
/// the name is opened as itself, never followed, and no reparse point on the way is followed either. The handle
/// reads and writes synchronously. `subject` names the entry in a failure. Throws OsError.
Handle open_below(HANDLE folder, std::wstring_view name, const Opening& how, const Path& subject);
/// As `open_below`, but nothing where the entry is pending deletion (STATUS_DELETE_PENDING), which Win32 reports as
/// access denied, as it does missing rights: it is gone once the last handle to it closes.
std::optional<Handle> open_below_unless_pending(HANDLE folder, std::wstring_view name, const Opening& how,
                                                const Path& subject);

/// Renames the entry that `entry` holds, opened with DELETE, to `new_name` directly in the folder `into`, over an
/// existing file. Throws OsError.
void rename(HANDLE entry, HANDLE into, std::wstring_view new_name, const Path& subject);

/// Removes the entry that `entry` holds, opened with DELETE and FILE_WRITE_ATTRIBUTES, be it read-only: its name
/// goes at once where the file system allows it, even while others hold it open. A folder must be empty. Throws
/// OsError.
void remove(HANDLE entry, const Path& subject);

}  // namespace kivrel::platform::native
