#include "presets/library/tree_lock.h"

#include <algorithm>
#include <ranges>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/ownership.h"
#include "presets/deployment_error.h"

namespace kivrel {
namespace {

/// How often a waiting run looks again: short beside the operations that it waits for.
constexpr auto poll_interval = std::chrono::milliseconds(20);

/// Whose run can hold a lock file, by who owns it and who else may open it.
enum class Holder {
    /// A run of this user or of an administrator, and no one else.
    ours,
    /// One of ours that others may open too.
    ours_open_to_others,
    /// Another user's: no run of ours.
    another_user,
    /// This user may not even look: on Windows a file pending deletion, or an administrator's.
    unknown,
};

Holder holder_of(const Path& file) {
    try {
        const platform::Account owner = platform::ownership_of(file).owner;
        if (owner != platform::Account::current() && !owner.is_administrator()) return Holder::another_user;
        return platform::is_private(file) ? Holder::ours : Holder::ours_open_to_others;
    } catch (const OsError&) {
        return Holder::unknown;
    }
}

std::optional<std::string> owner_name(const Path& file) {
    try {
        return platform::ownership_of(file).owner.name();
    } catch (const OsError&) {
        return std::nullopt;
    }
}

/// "属于用户 root，" where the owner can be told.
std::string owned_by(const Path& file) {
    const std::optional<std::string> owner = owner_name(file);
    return owner ? fmt::format("属于用户 {}，", *owner) : "";
}

/// Only its owner or an administrator can remove it: this user could not.
[[noreturn]] void refuse_unremovable(const Path& file, const std::string& reason) {
    throw ControllerDeploymentError(
        fmt::format("操作锁文件{}无法使用，本用户也无法删除，请由其所有者或管理员删除后重试: {}（{}）", owned_by(file),
                    path_text(file), reason));
}

[[noreturn]] void refuse_folder_in_place(const Path& file) {
    throw ControllerDeploymentError(fmt::format(
        "操作锁文件的位置上是一个目录，本操作不会删除它: {}。请先把其中需要的内容移走，再删除这个目录，然后重试",
        path_text(file)));
}

[[noreturn]] void refuse_reappearing(const Path& file) {
    throw ControllerDeploymentError(
        fmt::format("操作锁文件{}无法使用，删除后又出现在原处: {}", owned_by(file), path_text(file)));
}

[[noreturn]] void refuse_busy(const Path& folder) {
    throw ControllerDeploymentError("另一个操作正在进行中，请等它结束后重试: " + path_text(folder));
}

/// This user may remove the file once no run holds it.
[[noreturn]] void refuse_busy_sealed(const Path& folder) {
    const Path file = folder / path_from(tree_lock_name);
    throw ControllerDeploymentError(fmt::format(
        "另一个操作正在进行中，请等它结束后重试: {}（操作锁文件{}本用户无法打开；若没有操作在进行，删除它即可: {}）",
        path_text(folder), owned_by(file), path_text(file)));
}

/// What one look finds in the lock's place.
struct Found {
    enum class Kind {
        missing,
        held,
        busy,
        /// A lock file of ours that this user cannot open: the elevated copy's, perhaps.
        sealed,
        /// One of ours that others may open, and that another holds: perhaps another user, who has no business
        /// with it, perhaps a run of ours where the file system keeps no rights.
        held_open_to_others,
        /// A link, a folder, a FIFO, or another user's file: no run of ours holds it.
        not_ours,
    } kind;
    std::optional<platform::FileLock> lock = std::nullopt;
};

Found look_at(const Path& file) {
    using Kind = Found::Kind;
    std::optional<platform::FileLock> lock;
    try {
        lock = platform::FileLock::take(file);
    } catch (const OsError& error) {
        if (error.is_not_found()) return {Kind::missing};
        // What cannot be opened as a plain file is no lock of a run.
        if (!error.is_permission_error()) return {Kind::not_ours};
        // One that this user may not even look at may be an administrator's, as one that it may not open is.
        return {holder_of(file) == Holder::another_user ? Kind::not_ours : Kind::sealed};
    }
    switch (holder_of(file)) {
        case Holder::ours: return lock ? Found{Kind::held, std::move(lock)} : Found{Kind::busy};
        case Holder::ours_open_to_others:
            if (!lock) return {Kind::held_open_to_others};
            // No one else holds it now, and once private no other user can. Where the file system keeps no
            // rights it stays open to them: it is held all the same, and goes before it is let go.
            platform::succeeds([&] { platform::make_private(file); });
            return {Kind::held, std::move(lock)};
        case Holder::another_user: return {Kind::not_ours};
        case Holder::unknown:
            // Open, yet its owner cannot be read: on Windows one pending deletion, which goes once the handle that
            // holds it closes. Held by this run, it is held by no other.
            return lock ? Found{Kind::held, std::move(lock)} : Found{Kind::busy};
    }
    return {Kind::not_ours};
}

}  // namespace

TreeLock::TreeLock(const Path& folder, std::chrono::milliseconds wait) {
    switch (hold(folder, wait)) {
        case Step::held_by_a_run: refuse_busy(folder);
        case Step::sealed: refuse_busy_sealed(folder);
        default: return;
    }
}

std::optional<TreeLock> TreeLock::if_free(const Path& folder) {
    TreeLock lock;
    if (lock.hold(folder, std::chrono::milliseconds::zero()) != Step::done) return std::nullopt;
    return lock;
}

TreeLock::TreeLock(TreeLock&& other) noexcept
    : made_(std::exchange(other.made_, {})), lock_(std::exchange(other.lock_, std::nullopt)) {}

TreeLock::~TreeLock() {
    if (!lock_) return;
    lock_->remove();
    remove_made_folders();
}

TreeLock::Step TreeLock::hold(const Path& folder, std::chrono::milliseconds wait) {
    const Path file = folder / path_from(tree_lock_name);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool replaced = false;
    try {
        for (;;) {
            const Step next = step(file, replaced);
            if (next == Step::done) return next;
            if (next == Step::look_again) continue;
            if (std::chrono::steady_clock::now() >= deadline) {
                remove_made_folders();
                return next;
            }
            std::this_thread::sleep_for(poll_interval);
        }
    } catch (const OsError& error) {
        // No run can change the tree: this one goes on without the lock, and fails only at a write that it needs.
        if (platform::on_read_only_file_system(error)) return Step::done;
        remove_made_folders();
        throw;
    } catch (...) {
        remove_made_folders();
        throw;
    }
}

TreeLock::Step TreeLock::step(const Path& file, bool& replaced) {
    make_folders(file.parent_path());
    Found found = look_at(file);
    switch (found.kind) {
        case Found::Kind::missing: return create(file);
        case Found::Kind::held: lock_ = std::move(found.lock); return Step::done;
        case Found::Kind::busy: return Step::held_by_a_run;
        case Found::Kind::sealed:
            switch (platform::FileLock::remove_if_unheld(file)) {
                case platform::FileLock::Removal::removed: return Step::look_again;
                case platform::FileLock::Removal::kept: return Step::sealed;
                case platform::FileLock::Removal::forbidden:
                    // Without it, making the lock would fail so where the folder takes no changes from this user.
                    throw OsError(std::errc::permission_denied, file);
            }
            return Step::sealed;
        case Found::Kind::held_open_to_others:
        case Found::Kind::not_ours: break;
    }
    if (replaced) refuse_reappearing(file);
    try {
        // On Windows one that a process holds open stays.
        platform::local_files().remove(file);
    } catch (const OsError& error) {
        if (platform::on_read_only_file_system(error)) throw;
        if (error.is_not_found()) return Step::look_again;
        // One of ours that another may hold is waited for, as a run of ours would be.
        if (found.kind == Found::Kind::held_open_to_others) return Step::held_by_a_run;
        // A folder that is not empty stays, whoever may remove it: what is in it may be someone's.
        if (platform::is_folder(file) && !platform::is_link(file)) refuse_folder_in_place(file);
        refuse_unremovable(file, error.message());
    }
    replaced = true;
    return Step::look_again;
}

TreeLock::Step TreeLock::create(const Path& file) {
    try {
        lock_ = platform::FileLock::create(file);
        return Step::done;
    } catch (const OsError& error) {
        // Another made it first, or took it and removed it meanwhile, or removed the folder that it had made: it
        // is looked at again. Missing rights to the folder pass, as for any other write there.
        if (error.is_not_found() || error.code() == std::errc::file_exists) return Step::look_again;
        throw;
    }
}

void TreeLock::remove_made_folders() noexcept {
    // Only a folder that is still empty goes: what a run wrote there stays, and so does another's lock.
    for (const Path& folder : made_ | std::views::reverse) {
        if (!platform::succeeds([&] { platform::local_files().remove(folder); })) break;
    }
    made_.clear();
}

void TreeLock::make_folders(const Path& folder) {
    // Another run that made them may remove them meanwhile, as it lets go: they are then made again.
    while (!platform::is_folder(folder)) {
        std::vector<Path> missing;
        for (Path above = folder; !above.empty() && !platform::exists(above); above = above.parent_path()) {
            missing.push_back(above);
            if (above.parent_path() == above) break;
        }
        try {
            for (const Path& each : missing | std::views::reverse) {
                if (platform::local_files().create_folder(each)) made_.push_back(each);
            }
        } catch (const OsError& error) {
            if (!error.is_not_found()) throw;
        }
    }
}

}  // namespace kivrel
