// The records of app.preset_installer.
#pragma once

#include "presets/library/records.h"
#include "python/json.h"
#include "python/path.h"
#include "python/presets/uevr_records.h"
#include "python/record.h"
#include "python/self.h"

namespace kivrel::python {

// The records below and the staging folder's handle all name their Python class within this
// module.
inline constexpr auto installer_module = "app.preset_installer";

// Offers only the way to Python; there is no from_python here, so a handle cannot be turned back
// into a StagingFolder through this conversion.
template <>
struct Convert<StagingFolder> {
    static constexpr auto name = "_StagingFolder";

    static nb::object to_python(const StagingFolder& folder) {
        // The Python object has to exist before its native state can be placed in it, so the class
        // is first called without arguments. The module is imported at each conversion, not when
        // the program loads.
        nb::object handle = call_method(import_module(installer_module), name);
        // The state is built from a const reference, so the handle gets a StagingFolder of its own
        // and does not refer to the caller's.
        emplace_state<StagingFolder>(handle, folder);
        return handle;
    }
};

// The five required fields come first and the six defaulted ones after them, the order that Python
// asks of parameters with defaults. The payload is a record of its own, whose conversion comes
// from uevr_records.h.
template <>
struct Record<ControllerPreset> {
    using Preset = ControllerPreset;
    static constexpr auto module = installer_module;
    static constexpr auto name = "ControllerPreset";
    static constexpr std::tuple fields{
        Field{"preset_id", &Preset::preset_id},
        Field{"display_name", &Preset::display_name},
        Field{"app_key", &Preset::app_key},
        Field{"category", &Preset::category},
        Field{"binding_path", &Preset::binding_path},
        Field{"availability_error", &Preset::availability_error, defaulted},
        Field{"preset_type", &Preset::preset_type, defaulted},
        Field{"uevr_payload", &Preset::uevr_payload, defaulted},
        Field{"binding_display_name", &Preset::binding_display_name, defaulted},
        Field{"name_source", &Preset::name_source, defaulted},
        Field{"name_confirmed", &Preset::name_confirmed, defaulted},
    };
};

// The four leading fields are required. The backup paths and the two UEVR fields are defaulted, so
// a deployment without them can still be described.
template <>
struct Record<DeploymentResult> {
    using Result = DeploymentResult;
    static constexpr auto module = installer_module;
    static constexpr auto name = "DeploymentResult";
    static constexpr std::tuple fields{
        Field{"preset_id", &Result::preset_id},
        Field{"display_name", &Result::display_name},
        Field{"steamvr_root", &Result::steamvr_root},
        Field{"already_deployed", &Result::already_deployed},
        Field{"backup_paths", &Result::backup_paths, defaulted},
        Field{"uevr_status", &Result::uevr_status, defaulted},
        Field{"uevr_detail", &Result::uevr_detail, defaulted},
    };
};

// Ends with the same three name fields as ControllerPreset, defaulted here as there, but has no
// preset id.
template <>
struct Record<DiscoveredControllerBinding> {
    using Binding = DiscoveredControllerBinding;
    static constexpr auto module = installer_module;
    static constexpr auto name = "DiscoveredControllerBinding";
    static constexpr std::tuple fields{
        Field{"display_name", &Binding::display_name},
        Field{"app_key", &Binding::app_key},
        Field{"category", &Binding::category},
        Field{"binding_path", &Binding::binding_path},
        Field{"binding_display_name", &Binding::binding_display_name, defaulted},
        Field{"name_source", &Binding::name_source, defaulted},
        Field{"name_confirmed", &Binding::name_confirmed, defaulted},
    };
};

// Two different preset ids occur here, existing_preset_id and source_preset_id, and both are
// defaulted. The order also differs from ControllerPreset: availability_error follows preset_type
// and uevr_payload here but precedes them there, so the two lists cannot be copied from each
// other.
template <>
struct Record<ControllerPresetImportCandidate> {
    using Candidate = ControllerPresetImportCandidate;
    static constexpr auto module = installer_module;
    static constexpr auto name = "ControllerPresetImportCandidate";
    static constexpr std::tuple fields{
        Field{"display_name", &Candidate::display_name},
        Field{"app_key", &Candidate::app_key},
        Field{"category", &Candidate::category},
        Field{"binding_path", &Candidate::binding_path},
        Field{"existing_preset_id", &Candidate::existing_preset_id, defaulted},
        Field{"existing_display_name", &Candidate::existing_display_name, defaulted},
        Field{"source_preset_id", &Candidate::source_preset_id, defaulted},
        Field{"preset_type", &Candidate::preset_type, defaulted},
        Field{"uevr_payload", &Candidate::uevr_payload, defaulted},
        Field{"availability_error", &Candidate::availability_error, defaulted},
        Field{"binding_display_name", &Candidate::binding_display_name, defaulted},
        Field{"name_source", &Candidate::name_source, defaulted},
        Field{"name_confirmed", &Candidate::name_confirmed, defaulted},
    };
};

// Nothing is defaulted, so the three counts are required even when they are zero.
template <>
struct Record<ControllerPresetImportResult> {
    using Result = ControllerPresetImportResult;
    static constexpr auto module = installer_module;
    static constexpr auto name = "ControllerPresetImportResult";
    static constexpr std::tuple fields{
        Field{"presets", &Result::presets},
        Field{"added_count", &Result::added_count},
        Field{"overwritten_count", &Result::overwritten_count},
        Field{"skipped_count", &Result::skipped_count},
    };
};

// The folders' Python attribute starts with an underscore, which the C++ member lacks. It is the
// one field in this header marked unlisted_tuple instead of defaulted.
template <>
struct Record<ControllerPresetScanResult> {
    using Result = ControllerPresetScanResult;
    static constexpr auto module = installer_module;
    static constexpr auto name = "ControllerPresetScanResult";
    static constexpr std::tuple fields{
        Field{"candidates", &Result::candidates},
        Field{"warnings", &Result::warnings, defaulted},
        Field{"_temporary_directories", &Result::temporary_directories, unlisted_tuple},
    };
};

// Locates its binding by binding_url, where the preset, the discovered binding and the import
// candidate have a binding_path.
template <>
struct Record<PreservedControllerBinding> {
    using Binding = PreservedControllerBinding;
    static constexpr auto module = installer_module;
    static constexpr auto name = "PreservedControllerBinding";
    static constexpr std::tuple fields{
        Field{"app_key", &Binding::app_key},
        Field{"category", &Binding::category},
        Field{"binding_url", &Binding::binding_url},
        Field{"data", &Binding::data},
    };
};

}  // namespace kivrel::python
