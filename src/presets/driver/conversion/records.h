// What a conversion of the previous driver generation plans and does, from its first reading to its result.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "presets/formats/legacy_controllers.h"
#include "presets/formats/schema.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/path.h"

namespace kivrel {

/// The previous driver's folder name under "drivers", and its name for vrpathreg.
inline constexpr std::string_view legacy_driver_name = "simplecontroller";
/// Sought in a driver's "resources/input" folder.
inline constexpr std::array<std::string_view, 1> legacy_profile_filenames{"mycontroller_profile.json"};

/// How a refusal of the conversion's plan says that it stopped before it wrote anything.
inline constexpr std::string_view conversion_stopped = "转换已在写入前中止";

/// A binding that must survive the conversion.
struct BindingCandidate {
    std::string app_key;
    std::string category;
    /// Already converted to the current controller type.
    Json data;
    /// Where it came from, as the user reads it in a refusal.
    std::string source_name;
    /// The lower wins.
    std::int64_t priority = 0;
    /// From the packaged driver or the packaged presets, which the user did not make.
    bool packaged = false;

    /// Of the canonical bytes, so that the order of members does not count.
    std::string digest() const;
};

/// One file that the conversion replaces whole.
struct FileRewrite {
    Path path;
    /// Exactly what the file will hold.
    Bytes content;
};

/// Everything that a conversion will do, worked out before it writes anything.
struct ConversionPlan {
    Path root;
    Path steam_root;
    Path settings_path;
    Json settings;
    /// Whether the settings, as found, hold legacy state.
    bool settings_changed = false;
    std::size_t removed_selection_key_count = 0;
    std::vector<BindingCandidate> binding_candidates;
    /// The accounts' bindings first, then the UEVR profiles' files.
    std::vector<FileRewrite> rewrites;
    std::size_t steam_binding_count = 0;
    std::vector<std::string> uevr_profiles;
    /// "kivrels" before "simplecontroller".
    std::vector<std::string> driver_identities;
    Path canonical_root;
    Path legacy_root;

    std::size_t preserved_default_binding_count() const;
    /// Chosen bindings alone never make a conversion necessary.
    bool requires_conversion() const;
};

struct LegacyControllerConversionScan {
    Path steamvr_root;
    bool requires_conversion = false;
    std::size_t steam_binding_count = 0;
    std::size_t uevr_profile_count = 0;
    std::size_t selection_key_count = 0;
    std::size_t preserved_default_binding_count = 0;
    std::vector<std::string> driver_identities;
    std::vector<std::string> affected_uevr_profiles;
};

struct LegacyControllerConversionResult {
    Path steamvr_root;
    std::size_t steam_binding_count = 0;
    std::size_t uevr_profile_count = 0;
    std::size_t removed_selection_key_count = 0;
    std::size_t preserved_default_binding_count = 0;
    std::vector<std::string> removed_driver_identities;
    Path registered_path;
};

}  // namespace kivrel
