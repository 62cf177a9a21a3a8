// How the security of an entry tells who owns it and who else may change it: one reading for an entry found by its
// path and for one that is held open.
#pragma once

#include "platform/ownership.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

/// Of the entry that `entry` holds, opened with READ_CONTROL and without following a reparse point: a link or
/// junction is always changeable by others. `path` names it in a failure. Throws OsError.
Ownership ownership_of_open(HANDLE entry, const Path& path);
/// As `changeable_by_others_than` tells of a path, of the entry that `entry` holds, opened so.
bool changeable_by_others_than_open(HANDLE entry, const Path& path, const Account& account);

}  // namespace kivrel::platform
