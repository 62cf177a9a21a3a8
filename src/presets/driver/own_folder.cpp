#include "presets/driver/own_folder.h"

#include "platform/files.h"

namespace kivrel {
namespace {

/// Whether the folder, resolved, is the account's own, or would be made in one of its own: the folder or, where it
/// is missing, the nearest of its ancestors that exists, is one that no one but the account, the system and the
/// administrators may change, and the account owns it, or an administrator owns it and each folder above it up to
/// one that the account owns, as what an elevated copy made there before.
bool is_own_folder(const Path& resolved, const platform::Account& account) {
    for (Path folder = resolved;; folder = folder.parent_path()) {
        if (const std::optional<platform::FileStatus> status = platform::find_file(folder)) {
            if (status->kind != platform::FileKind::folder || platform::changeable_by_others_than(folder, account)) {
                return false;
            }
            if (platform::ownership_of(folder).owner == account) return true;
        }
        if (!folder.has_relative_path()) return false;
    }
}

}  // namespace

std::optional<platform::HeldFolder> held_own_folder(const Path& resolved, const platform::Account& account) {
    std::optional<platform::HeldFolder> held;
    if (!platform::succeeds([&] { held.emplace(resolved); })) return std::nullopt;
    // Its ancestors are judged by their paths: they must be the ones of what is held.
    if (!platform::same_path(held->location(), resolved) || held->changeable_by_others_than(account)) {
        return std::nullopt;
    }
    if (held->ownership().owner == account) return held;
    // One that an administrator owns is the user's where it lies in the user's own, as what this copy made before.
    if (!resolved.has_relative_path() || !is_own_folder(resolved.parent_path(), account)) return std::nullopt;
    return held;
}

}  // namespace kivrel
