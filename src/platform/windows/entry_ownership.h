// How the security of an entry tells who owns it and who else may change it: one reading for an entry found by its
// path and for one that is held open.
#pragma once

#include <string>

#include "platform/ownership.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

/// What an entry is besides its security: a link or junction is always changeable by others, and what has another
/// name is reached otherwise.
struct EntryKind {
    bool link = false;
    bool other_names = false;
};

/// Of an entry of that kind whose security descriptor, with its owner and access list, is `descriptor`: who may
/// change it counts only what its list grants the entry itself, inherited or not, and not what it only passes on to
/// entries made inside. A descriptor without a list grants everyone everything. Throws OsError.
Ownership ownership_from_descriptor(PSECURITY_DESCRIPTOR descriptor, const EntryKind& kind);

/// Of the entry that `entry` holds, opened with READ_CONTROL and without following a reparse point: a link or
/// junction is always changeable by others. `path` names it in a failure. Throws OsError.
Ownership ownership_of_open(HANDLE entry, const Path& path);
/// Of the entry that `entry` holds, opened with FILE_READ_ATTRIBUTES. Throws OsError.
EntryIdentity identity_of_open(HANDLE entry, const Path& path);
/// As `changeable_by_others_than` tells of a path, of the entry that `entry` holds, opened so.
bool changeable_by_others_than_open(HANDLE entry, const Path& path, const Account& account);
/// What `make_private` leaves an entry of that owner (the text of its SID): a protected access list that grants the
/// owner, the system and the Administrators group full control, and that a folder passes on to what is made inside.
class PrivateSecurity {
public:
    /// `subject` names the entry in a failure. Throws OsError.
    PrivateSecurity(const std::string& owner, bool folder, const Path& subject);
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    ~PrivateSecurity();

    /// For an entry that is made so: the list as its descriptor, which names no owner.
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
    PACL list() const { return list_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PACL list_ = nullptr;
};

/// As `make_private` and `inherit_access` do, to the entry that `entry` holds, opened with READ_CONTROL and
/// WRITE_DAC and without following a reparse point.
void make_private_open(HANDLE entry, const Path& path);
void inherit_access_open(HANDLE entry, const Path& path);

}  // namespace kivrel::platform
