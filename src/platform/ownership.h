// Who owns a file or folder, and who else may change it. What lies where another user may write is trusted by this,
// never by what it says: a file that another user may have written, or may still rewrite, steers nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

/// An account as the system knows it: a user id on Linux, a security identifier on Windows.
class Account {
public:
    /// From the system's own text for it: a decimal user id, or a security identifier such as "S-1-5-18".
    explicit Account(std::string id) : id_(std::move(id)) {}

    /// The account that this process runs as.
    static Account current();

    /// Whether it is the system's or the administrators': root on Linux; on Windows the system account or the
    /// Administrators group, which owns what an elevated run makes.
    bool is_administrator() const;
    /// Its name, for a message: the account's own, or its id where the system knows no name for it.
    std::string name() const;
    const std::string& id() const { return id_; }

    friend bool operator==(const Account&, const Account&) = default;

private:
    std::string id_;
};

struct Ownership {
    Account owner;
    /// Whether an account other than the owner, the system and the administrators may write it, rename what is in
    /// it, delete it or change who may. On Linux: its group or others may write it. A link is always so, since it
    /// is not what it leads to.
    bool others_may_change;
    /// Whether no account other than the owner, the system and the administrators can reach what is directly inside
    /// this folder by its name in it, whatever rights those entries give: on Linux, where a name is looked up only
    /// with the right to search its folder, a folder that neither its group nor others may search. Never on Windows,
    /// where every account may pass through a folder that it may not open ("bypass traverse checking").
    bool shields_entries = false;
    /// Whether the entry can be reached otherwise than by its name in its folder: a link, which is not what it leads
    /// to, or what has another name, as a hard link gives a file. Through that name others reach it wherever it lies.
    bool reached_otherwise = false;
};

/// Whether the current user may let an entry directly in `folder` steer what a run changes, where `folder` is trusted:
/// its owner is this user or an administrator, and no one else may change it, or no one else can reach it but
/// through the folder and the folder shields it (`Ownership::shields_entries`). So a file made in a folder that none
/// but its owner may search is trusted whatever its mode, which a umask of 002 leaves open to the owner's group.
bool is_trusted_in(const Ownership& folder, const Ownership& entry);

/// What tells an entry from every other on the machine while it exists, and stays the same when it is renamed within
/// its volume: on Linux its device and inode number, on Windows its volume's serial number and its file ID.
struct EntryIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> file{};

    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
    /// As a journal keeps it: "volume:file", both in hexadecimal.
    std::string text() const;
    /// Nothing for a text that `text` did not give.
    static std::optional<EntryIdentity> from_text(std::string_view text);
};

/// Of the entry itself: a link is not followed. Throws OsError.
EntryIdentity identity_of(const Path& path);

/// Of the entry itself: a link is not followed. Throws OsError.
Ownership ownership_of(const Path& path);

/// Whether an account other than `account`, the system and the administrators may change the entry, as
/// `others_may_change` tells for its owner: its owner counts among those others unless it is one of them. So a folder
/// that an elevated run made inside one of `account`'s own, where `account` may change it too, is not. A link always
/// is. Throws OsError.
bool changeable_by_others_than(const Path& path, const Account& account);

/// Whether the current user may let it steer what a run changes: its owner is this user or an administrator, and
/// no one else may change it.
bool is_trusted(const Ownership& ownership);

/// Whether no account other than its owner, the system and the administrators may open it at all, as `make_private`
/// leaves it: then no one else can hold it open. On Linux: its group and others have no rights to it. A link never
/// is. Throws OsError.
bool is_private(const Path& path);

/// Leaves any access to the entry only to its owner, and on Windows to the system and the Administrators group:
/// 0700 for a folder and 0600 for anything else on Linux; on Windows a protected ACL that grants those three full
/// control, inherited by what is made inside a folder later. A link is refused, never followed. Throws OsError.
void make_private(const Path& path);

/// Lets a folder that was made inside a private one, and then moved out of it, take the access of the folder that it
/// lies in now, as if it had been made there, with all that is in it. On Windows what a folder holds inherits its
/// access when it is made, and keeps it when it moves: without this, a driver staged in a private folder would stay
/// readable only by those who may read that folder. On Linux nothing inherits, and so nothing changes. A link is
/// refused, never followed. Throws OsError.
void inherit_access(const Path& path);

}  // namespace kivrel::platform
