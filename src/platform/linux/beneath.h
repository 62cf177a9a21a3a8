// Opening an entry below an open folder without following a link anywhere on the way: the one home of the choice
// between the kernel's resolution in one call (openat2) and the walk a level at a time where the kernel lacks it.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/linux/descriptor.h"
#include "support/path.h"

namespace kivrel::platform {

/// A single name, never a path, for `folder / name` in an error: the system must not walk anywhere from it. Throws
/// OsError (invalid argument) for "", ".", "..", a name with a "/" or a NUL.
std::string single_name(const Path& folder, std::string_view name);

/// Opens `name` relative to the open `folder` (or AT_FDCWD) with `flags`, not following a link at its end: one there
/// is refused as too many symbolic link levels, also where a folder is asked for and the system would call it none.
/// `subject` names it in an error. Throws OsError.
Descriptor open_not_following(int folder, const Path& subject, const char* name, int flags, mode_t mode = 0);

/// Opens what `names` lead to below the open `folder`, which `folder_path` names in errors, with `flags` (`mode` for a
/// file it creates): each name single, each level but the last a folder, and no link followed anywhere, at the end
/// included, nor a magic link of /proc. Throws OsError naming the level where the way ends: a link as too many
/// symbolic link levels, a missing level as not found, a file on the way as not a folder, a name that is no single
/// one (`single_name`) as an invalid argument before anything is opened.
Descriptor open_beneath(int folder, const Path& folder_path, std::span<const std::string> names, int flags,
                        mode_t mode = 0);

/// The ways that `open_beneath` may resolve names.
enum class Resolution {
    in_one_call,     ///< openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: the kernel takes every name at once.
    level_by_level,  ///< openat with O_NOFOLLOW below each level opened in turn, where openat2 cannot be used.
};

/// The way the next open takes: in one call where this process may use openat2, as tried at the first open, else
/// level by level. A process that a seccomp filter later keeps from openat2 turns to the walk at the first refusal.
Resolution resolution() noexcept;

/// For a test of the other road: takes `way` from now on. Where openat2 cannot be used, the next open turns back.
void resolve_by(Resolution way) noexcept;

}  // namespace kivrel::platform
