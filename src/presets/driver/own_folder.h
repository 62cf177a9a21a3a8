// Whether a folder that a user named for an elevated copy to write into is that user's own, judged by the folder
// itself as it is held, and not by its path, which the user may lead elsewhere meanwhile.
#pragma once

#include <optional>

#include "platform/held_folder.h"
#include "platform/ownership.h"
#include "support/path.h"

namespace kivrel {

/// The folder at `resolved`, held, where it is the account's own: one that no one but the account, the system and
/// the administrators may change, and that the account owns, or that an administrator owns and lies in one of the
/// account's own, as what an elevated copy made there before. Nothing otherwise: also where what was opened does not
/// lie at `resolved`, as when a folder on the way to it was exchanged for a link after it was resolved.
std::optional<platform::HeldFolder> held_own_folder(const Path& resolved, const platform::Account& account);

}  // namespace kivrel
