// Repairing the installed driver: a fresh copy of the packaged one, with the installed default bindings kept,
// SteamVR's settings for it, and its registration, all in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "presets/driver/driver_swap.h"
#include "presets/library/tree_lock.h"
#include "presets/steam/processes.h"

namespace kivrel {

struct DriverSelfCheckResult {
    /// The driver folder that was registered and verified, absolute.
    Path registered_path;
    /// Always true: a run that does not redeploy throws.
    bool driver_redeployed = true;
    std::int64_t preserved_binding_count = 0;
    /// Whether the settings had to change. They are written in every run.
    bool steamvr_settings_updated = false;
};

/// What the repair works through: each can be replaced by a test to put a fault in it.
struct SelfCheckServices {
    platform::FileSystem& files = platform::local_files();
    platform::ProcessRunner run_vrpathreg = platform::run_process;
    /// The names of SteamVR's programs that run.
    std::function<std::vector<std::string>()> running_steamvr_processes = [] {
        const std::vector<std::string_view> running = kivrel::running_steamvr_processes();
        return std::vector<std::string>(running.begin(), running.end());
    };
    /// Whether the installation still holds state of the legacy driver generation, which the repair refuses to
    /// touch.
    std::function<bool(const Path& steamvr_root)> requires_conversion;
    /// How long the repair waits for another operation on the same drivers folder.
    std::chrono::milliseconds lock_wait = default_tree_lock_wait;
};

/// A refusal of the conversion's scan, which the repair asks before it writes anything, restated where it says that
/// the conversion stopped: the user ran the repair, and it is the repair that stopped. Nothing for any other text.
std::optional<std::string> restated_for_selfcheck(std::string_view scan_refusal);

/// Only the product's driver, shown to the user as "Kivrels".
const RegistrationRules& selfcheck_registrations();

/// The folder beside the driver is ".kivrels-selfcheck-" and a random suffix.
const SwapTexts& selfcheck_swap_texts();

/// Where a self-check on `steamvr_root` writes files besides its driver: Steam's settings file alone. Its recovery
/// puts files back nowhere else.
std::vector<PutBackPlace> selfcheck_places(const Path& steamvr_root);

/// What the repair had changed when a step failed.
struct SelfCheckProgress {
    /// The folders under which the driver was registered before, to be registered again.
    std::vector<Path> registrations;
    Path settings_path;
    /// Nothing when there was no settings file: one that the repair wrote goes.
    std::optional<std::string> original_settings;
    /// The installed driver folder, and where the previous one was moved.
    Path kivrels_root;
    Path kivrels_backup;
    bool kivrels_moved = false;
    bool new_installed = false;
};

/// Puts the registration, the driver folder and the settings back as they were, trying every step. Returns a text
/// for each thing that could not be put back, in step order.
std::vector<std::string> roll_back_selfcheck(platform::FileSystem& files, const Vrpathreg& tool,
                                             const SelfCheckProgress& progress);

/// Refuses, before anything is written, an invalid SteamVR folder (named by the caller's `spelling`), a running
/// SteamVR, legacy driver state, a damaged packaged driver and a registration that cannot be put back. A failure
/// once the installation changes puts back the driver folder, the settings and the registration, and is thrown as
/// it was, a PermissionError included; when something could not be put back, a ControllerDeploymentError names the
/// folder beside the driver that keeps the old driver and settings. Once the new driver is verified the repair
/// stands, even if that folder cannot be removed.
DriverSelfCheckResult selfcheck_and_repair_driver(const Path& steamvr_root, std::string_view spelling,
                                                  const Path& source_driver, const SelfCheckServices& services);

}  // namespace kivrel
