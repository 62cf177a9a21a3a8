#include "presets/library/tree_lock.h"

#include <algorithm>
#include <ranges>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "presets/deployment_error.h"

namespace kivrel {
namespace {

/// How often a waiting run looks again: short beside the operations that it waits for.
constexpr auto poll_interval = std::chrono::milliseconds(20);

[[noreturn]] void refuse_unusable(const Path& file, const OsError& error) {
    throw ControllerDeploymentError(
        fmt::format("操作锁文件无法使用，也无法删除，请删除后重试: {}（{}）", path_text(file), error.message()));
}

}  // namespace

TreeLock::TreeLock(const Path& folder, std::chrono::milliseconds wait) {
    const Path file = folder / path_from(tree_lock_name);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool replaced = false;
    try {
        for (;;) {
            make_folders(folder);
            lock_ = try_hold(file, replaced);
            if (lock_) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                throw ControllerDeploymentError("另一个操作正在进行中，请等它结束后重试: " + path_text(folder));
            }
            std::this_thread::sleep_for(poll_interval);
        }
    } catch (...) {
        remove_made_folders();
        throw;
    }
}

TreeLock::TreeLock(TreeLock&& other) noexcept
    : made_(std::exchange(other.made_, {})), lock_(std::exchange(other.lock_, std::nullopt)) {}

TreeLock::~TreeLock() {
    if (!lock_) return;
    lock_->remove();
    remove_made_folders();
}

void TreeLock::remove_made_folders() noexcept {
    // Only a folder that is still empty goes: what a run wrote there stays, and so does another's lock.
    for (const Path& folder : made_ | std::views::reverse) {
        if (!platform::succeeds([&] { platform::local_files().remove(folder); })) break;
    }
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

std::optional<platform::FileLock> TreeLock::try_hold(const Path& file, bool& replaced) {
    for (;;) {
        try {
            return platform::FileLock::take(file);
        } catch (const OsError& error) {
            if (!error.is_not_found()) {
                // A link, a folder, or a file that this user may not open: no run of ours holds it.
                if (replaced) refuse_unusable(file, error);
                try {
                    platform::local_files().remove(file);
                } catch (const OsError& failure) {
                    refuse_unusable(file, failure);
                }
                replaced = true;
                continue;
            }
        }
        try {
            return platform::FileLock::create(file);
        } catch (const OsError& error) {
            // Another made it first, or took it and removed it meanwhile, or removed the folder that it had made:
            // it is looked at again. Missing rights to the folder pass, as for any other write there.
            if (error.is_not_found()) {
                make_folders(file.parent_path());
            } else if (error.code() != std::errc::file_exists) {
                throw;
            }
        }
    }
}

}  // namespace kivrel
