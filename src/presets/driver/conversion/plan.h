// Working out a conversion before anything is written, and the read-only scan that shows it to the user.
#pragma once

#include <optional>
#include <string_view>

#include "platform/held_folder.h"
#include "platform/process.h"
#include "presets/driver/conversion/records.h"
#include "presets/driver/conversion/uevr_rewrites.h"
#include "presets/driver/registration_snapshot.h"
#include "presets/library/tree_lock.h"

namespace kivrel {

/// What a scan and a conversion work with, besides the SteamVR folder.
struct ConversionSources {
    /// The packaged driver.
    Path source_driver;
    /// The packaged presets.
    Path preset_root;
    /// Nothing for the current user's own.
    std::optional<Path> uevr_root;
    UevrProcessCheck process_state;
    /// Runs vrpathreg and the task list.
    platform::ProcessRunner run = platform::run_process;
    /// How long the conversion waits for another operation on the same drivers folder.
    std::chrono::milliseconds lock_wait = default_tree_lock_wait;
};

/// The installation's SteamVR folder, and how its caller spelled it, for the refusal of one that is none.
struct SteamVrArgument {
    Path path;
    std::string_view spelling;
};

/// The driver folders that a conversion may move aside, each held from the first look at it, through the held drivers
/// folder: what the plan reads of them, and what the swap moves, is of those very folders. Nothing for one that was
/// not there.
struct InstalledDrivers {
    std::optional<platform::HeldFolder> canonical;
    std::optional<platform::HeldFolder> legacy;
};

/// The first look at the drivers in `drivers`.
InstalledDrivers installed_drivers(const platform::HeldFolder& drivers);
/// The same for a look that only reads, at the drivers folder of a SteamVR folder: none where it has none.
InstalledDrivers installed_drivers_of(const Path& steamvr_root);

/// The validated SteamVR folder. Throws ControllerDeploymentError.
Path validated_steamvr_root(const SteamVrArgument& steamvr);

/// Reads the installation, the installed drivers through their holds, and refuses, before anything is written,
/// whatever the conversion could not carry out.
ConversionPlan build_conversion_plan(const SteamVrArgument& steamvr, const ConversionSources& sources,
                                     const InstalledDrivers& installed);

/// The plan's legacy driver identities, and the legacy driver when only its registration is left.
std::vector<std::string> legacy_identities(const ConversionPlan& plan, const RegistrationSnapshot& registered);

/// With `include_registrations`, vrpathreg is asked too, and a registration of the legacy driver counts.
LegacyControllerConversionScan scan_legacy_migrator(const SteamVrArgument& steamvr, const ConversionSources& sources,
                                                    bool include_registrations);

}  // namespace kivrel
