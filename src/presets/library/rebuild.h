// Recovering a lost manifest from the library's folders.
#pragma once

#include "platform/files.h"
#include "support/json.h"

namespace kivrel {

/// The manifest of the folders in which everything is valid; the others are left out in silence. Writes nothing.
Json manifest_from_folders(const Path& root);

/// Writes and returns the manifest of the folders, holding the library's lock (TreeLock) where the library is there.
/// Never waits for it: while another run holds it, returns the manifest of the folders as they are, unwritten.
Json rebuild_controller_preset_manifest(platform::FileSystem& files, const Path& root);

}  // namespace kivrel
