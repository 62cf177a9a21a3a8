// Opening a held folder's entries relative to its handle, for the file code of Windows.
#pragma once

#include <optional>
#include <string_view>

#include "platform/held_folder.h"
#include "platform/windows/handle.h"
#include "platform/windows/native_files.h"

namespace kivrel::platform {

struct HeldFolderNative {
    /// The entry of that single name directly in the held folder, opened relative to its handle as
    /// `native::open_below` opens it: as itself, a link never followed. Throws OsError naming `folder.path() / name`.
    static Handle open(const HeldFolder& folder, std::string_view name, const native::Opening& how);
    /// As `open`, but nothing where the entry is pending deletion (`native::open_below_unless_pending`).
    static std::optional<Handle> open_unless_pending(const HeldFolder& folder, std::string_view name,
                                                     const native::Opening& how);
};

}  // namespace kivrel::platform
