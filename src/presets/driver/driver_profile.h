// A driver's input profile: the default binding of each game, which SteamVR and the system both read. Every key
// that is not named here is SteamVR's own, and every writer leaves it as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_folder.h"
#include "presets/library/records.h"
#include "support/json.h"

namespace kivrel {

/// The comparison key of a binding reference, by Windows' rules on every system: either slash separates, empty
/// and "." segments go, ".." and a drive or root stay, and letter case does not count.
std::string binding_url_key(std::string_view binding_url);

/// The reference as that key reads its segments, joined by "/", letter case kept.
std::string normalised_binding_url(std::string_view binding_url);

/// The input folder of a driver folder that the caller holds, read through that hold alone, level by level and never
/// through a link: what is read is of that very folder, whatever is renamed into its place meanwhile. Places are
/// named below the driver folder.
class HeldDriverInput {
public:
    explicit HeldDriverInput(const platform::HeldFolder& driver) : driver_(driver) {}

    /// Where a profile's binding reference leads, its "." and ".." taken as they read: strictly inside the input
    /// folder. Nothing where it leads out of it.
    std::optional<Path> below_input(std::string_view reference) const;
    /// Whether an entry lies at that place; a link counts. A missing folder on the way is none.
    bool holds(const Path& below) const;
    /// The JSON object at that place, as `read_json_object` reads a file, named by `shown` in refusals.
    Json object_at(const Path& below, std::string_view description) const;
    /// The path that names that place in messages.
    Path shown(const Path& below) const { return driver_.path() / below; }

private:
    const platform::HeldFolder& driver_;
};

/// The place of the driver's input profile below its folder, as `HeldDriverInput` names it.
Path profile_below_driver();

/// Every default binding of the driver folder, validated with its file, in the profile's order. The first fault
/// refuses with a ControllerDeploymentError that begins with `description`; a missing file and missing rights pass
/// as OsError. Reads only.
/// Every file is read through a hold of the driver folder, taken here, level by level: a link inside is refused.
std::vector<PreservedControllerBinding> read_driver_bindings(const Path& driver_root, std::string_view description);
/// The same of a driver folder that the caller holds, read through that hold alone.
std::vector<PreservedControllerBinding> read_driver_bindings(const platform::HeldFolder& driver,
                                                             std::string_view description);

}  // namespace kivrel
