// The folders that SteamVR's registry holds under the driver names that a driver swap manages: taken before the
// swap changes anything, removed by folder, verified afterwards, and put back by a rollback.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "presets/driver/vrpathreg.h"
#include "support/path.h"

namespace kivrel {

/// A driver name, and how the user reads it in refusals and rollback failures.
struct ManagedDriver {
    std::string_view name;
    std::string_view shown_as;
    /// For every driver but the first: the refusal when the name is still registered after the swap.
    std::string_view still_registered = {};
};

/// How one operation manages the registry and words its refusals.
struct RegistrationRules {
    /// The first is the driver that is installed; the others must be gone once it is.
    std::vector<ManagedDriver> drivers;
    /// Follows the shown name when a name is registered more than once.
    std::string_view duplicate_tail;
    /// The refusal when the installed driver is registered at another folder than expected.
    std::string (*misregistered)(const Path& registered);
};

/// The registry rules of the legacy conversion: "kivrels" and "simplecontroller".
const RegistrationRules& conversion_registrations();

/// At most one folder for each managed name, in the rules' order.
struct RegistrationSnapshot {
    struct Entry {
        std::string name;
        std::vector<Path> folders;
    };
    std::vector<Entry> entries;

    /// Nothing for a name that the snapshot does not hold.
    const std::vector<Path>& paths_for(std::string_view driver_name) const;
};

/// The folder that a "finddriver" answer names, for the conversion: a ControllerDeploymentError that quotes the
/// answer's start when it names none.
Path finddriver_folder(std::string_view answer);

/// Asks "finddriver" for each managed name in order. A name registered more than once is refused before anything
/// changes; the tool's own failures pass as it raises them.
RegistrationSnapshot capture_registrations(const Vrpathreg& tool, const RegistrationRules& rules);

/// Whether the registry holds exactly the snapshot's folders, however spelled. False where it cannot be asked.
bool holds_snapshot(const Vrpathreg& tool, const RegistrationRules& rules, const RegistrationSnapshot& snapshot);

/// Removes each folder of the snapshot by folder, never by name. The first failure ends it.
void unregister_snapshot(const Vrpathreg& tool, const RegistrationSnapshot& snapshot);

/// The installed driver must be registered once, at `expected`, and every other managed name not at all.
void verify_registration(const Vrpathreg& tool, const RegistrationRules& rules, const Path& expected);

/// "adddriver" for a folder, and "removedriverswithname" for a name; a failure raises.
void add_driver(const Vrpathreg& tool, const Path& folder);
void remove_drivers_named(const Vrpathreg& tool, std::string_view driver_name);

}  // namespace kivrel
