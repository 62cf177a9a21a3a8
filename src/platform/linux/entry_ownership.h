// How the status of an entry tells who owns it, who else may change it and which entry it is: one reading for an
// entry found by its path and for one that is held open.
#pragma once

#include <sys/stat.h>

#include "platform/ownership.h"

namespace kivrel::platform {

/// Of the entry that `status` describes, read without following a link: a link is always changeable by others.
Ownership ownership_from(const struct stat& status);
/// Of the entry that `status` describes.
EntryIdentity identity_from(const struct stat& status);
/// Whether an account other than `account`, the system and the administrators may change what has that ownership.
bool changeable_by_others_than(const Ownership& ownership, const Account& account);

}  // namespace kivrel::platform
