// What the operations on presets hand to each other and to their callers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "presets/formats/schema.h"
#include "presets/uevr/payload.h"
#include "support/names.h"

namespace kivrel {

/// One preset of the local library.
struct ControllerPreset {
    std::string preset_id;
    std::string display_name;
    std::string app_key;
    std::string category;
    Path binding_path;
    /// Why it cannot be used; empty when it can.
    std::string availability_error;
    std::string preset_type{steamvr_preset_type};
    std::optional<UevrPresetPayload> uevr_payload;
    std::string binding_display_name;
    std::string name_source{name_of(NameSource::legacy_manifest)};
    bool name_confirmed = true;
};

/// What a preset's binding is called inside the installed driver.
inline std::string deployed_filename(const std::string& preset_id) { return "kivrel_" + preset_id + "_binding.json"; }

struct DeploymentResult {
    std::string preset_id;
    std::string display_name;
    Path steamvr_root;
    bool already_deployed = false;
    std::vector<Path> backup_paths;
    std::string uevr_status = "not_applicable";
    std::string uevr_detail;
};

/// A game's binding in the installed driver's input profile.
struct DiscoveredControllerBinding {
    std::string display_name;
    std::string app_key;
    std::string category;
    Path binding_path;
    std::string binding_display_name;
    std::string name_source{name_of(NameSource::binding_fallback)};
    bool name_confirmed = false;
};

struct ControllerPresetImportCandidate {
    std::string display_name;
    std::string app_key;
    std::string category;
    Path binding_path;
    /// The library's preset that serves this game already.
    std::optional<std::string> existing_preset_id;
    std::string existing_display_name;
    /// The id that a downloaded preset arrived with, and keeps.
    std::optional<std::string> source_preset_id;
    std::string preset_type{steamvr_preset_type};
    std::optional<UevrPresetPayload> uevr_payload;
    std::string availability_error;
    std::string binding_display_name;
    std::string name_source{name_of(NameSource::binding_fallback)};
    bool name_confirmed = false;
};

struct ControllerPresetImportResult {
    std::vector<ControllerPreset> presets;
    std::int64_t added_count = 0;
    std::int64_t overwritten_count = 0;
    std::int64_t skipped_count = 0;
};

/// The folder goes when it is cleaned up, or else with its last holder.
using StagingFolder = std::shared_ptr<platform::TemporaryFolder>;

struct ControllerPresetScanResult {
    std::vector<ControllerPresetImportCandidate> candidates;
    std::vector<std::string> warnings;
    /// Where the candidates' synthesized files lie.
    std::vector<StagingFolder> temporary_directories;
};

/// A default binding of an installed driver, kept while the driver is replaced.
struct PreservedControllerBinding {
    std::string app_key;
    std::string category;
    std::string binding_url;
    Json data;
};

}  // namespace kivrel
