// The records of app.legacy_migrator.
#pragma once

#include "presets/driver/conversion/records.h"
#include "presets/driver/registration_snapshot.h"
#include "python/json.h"
#include "python/path.h"
#include "python/record.h"

namespace kivrel::python {

// The module where `Convert<RegistrationSnapshot>` looks up its class. elevated_host.cpp spells
// the same name out itself, so a rename has to reach both.
inline constexpr auto migrator_module = "app.legacy_migrator";

// `Module::record` publishes the Python class from `name` and `fields`. The compiler checks the
// member pointers but not the texts beside them: a misspelt text compiles and shows only as a
// wrong attribute in Python.
template <>
struct Record<LegacyControllerConversionScan> {
    using Scan = LegacyControllerConversionScan;
    static constexpr auto module = migrator_module;
    static constexpr auto name = "LegacyControllerConversionScan";
    static constexpr std::tuple fields{
        Field{"steamvr_root", &Scan::steamvr_root},
        Field{"requires_conversion", &Scan::requires_conversion},
        Field{"steam_binding_count", &Scan::steam_binding_count},
        Field{"uevr_profile_count", &Scan::uevr_profile_count},
        Field{"selection_key_count", &Scan::selection_key_count},
        Field{"preserved_default_binding_count", &Scan::preserved_default_binding_count},
        Field{"driver_identities", &Scan::driver_identities},
        Field{"affected_uevr_profiles", &Scan::affected_uevr_profiles},
    };
};

// Close to the scan but not interchangeable with it: the key count and the driver identities carry
// the prefix "removed_" here, and there is no `requires_conversion`.
template <>
struct Record<LegacyControllerConversionResult> {
    using Result = LegacyControllerConversionResult;
    static constexpr auto module = migrator_module;
    static constexpr auto name = "LegacyControllerConversionResult";
    // The same seven names stand in `conversion_members` in elevated_host.cpp, which reads them as
    // attributes of the elevated conversion's result, so a rename has to be made in both places.
    static constexpr std::tuple fields{
        Field{"steamvr_root", &Result::steamvr_root},
        Field{"steam_binding_count", &Result::steam_binding_count},
        Field{"uevr_profile_count", &Result::uevr_profile_count},
        Field{"removed_selection_key_count", &Result::removed_selection_key_count},
        Field{"preserved_default_binding_count", &Result::preserved_default_binding_count},
        Field{"removed_driver_identities", &Result::removed_driver_identities},
        Field{"registered_path", &Result::registered_path},
    };
};

template <>
struct Record<BindingCandidate> {
    using Candidate = BindingCandidate;
    static constexpr auto module = migrator_module;
    static constexpr auto name = "_BindingCandidate";
    // `packaged` is the one field marked `defaulted`, and it stands last because a Python
    // dataclass refuses a field without a default after one that has it.
    static constexpr std::tuple fields{
        Field{"app_key", &Candidate::app_key},   Field{"category", &Candidate::category},
        Field{"data", &Candidate::data},         Field{"source_name", &Candidate::source_name},
        Field{"priority", &Candidate::priority}, Field{"packaged", &Candidate::packaged, defaulted},
    };
};

template <>
struct Record<FileRewrite> {
    static constexpr auto module = migrator_module;
    static constexpr auto name = "_FileRewrite";
    // Neither field is marked `defaulted`, unlike `packaged` above.
    static constexpr std::tuple fields{
        Field{"path", &FileRewrite::path},
        Field{"content", &FileRewrite::content},
    };
};

/// Only ever handed out: the derived counts are properties of the Python record.
template <>
struct Record<ConversionPlan> {
    using Plan = ConversionPlan;
    static constexpr auto module = migrator_module;
    static constexpr auto name = "_ConversionPlan";
    // The plan lists `uevr_profiles` themselves, where the scan and the result carry only
    // `uevr_profile_count`. A count added here would become a stored field that can disagree with
    // the list.
    static constexpr std::tuple fields{
        Field{"root", &Plan::root},
        Field{"steam_root", &Plan::steam_root},
        Field{"settings_path", &Plan::settings_path},
        Field{"settings", &Plan::settings},
        Field{"settings_changed", &Plan::settings_changed},
        Field{"removed_selection_key_count", &Plan::removed_selection_key_count},
        Field{"binding_candidates", &Plan::binding_candidates},
        Field{"rewrites", &Plan::rewrites},
        Field{"steam_binding_count", &Plan::steam_binding_count},
        Field{"uevr_profiles", &Plan::uevr_profiles},
        Field{"driver_identities", &Plan::driver_identities},
        Field{"canonical_root", &Plan::canonical_root},
        Field{"legacy_root", &Plan::legacy_root},
    };
};

/// `_RegistrationSnapshot`: the folders of the product's driver name, then of the legacy one.
template <>
struct Convert<RegistrationSnapshot> {
    // `to_python` looks the class up under this name at each call. The struct keeps its folders in
    // entries keyed by driver name, so there is no member for each Python field to point to, as a
    // Record would need.
    static constexpr auto name = "_RegistrationSnapshot";
    static nb::object to_python(const RegistrationSnapshot& snapshot);
    // Reads the attributes "kivrels" and "legacy" by name, so these must stay the field names of
    // the Python class.
    static RegistrationSnapshot from_python(nb::handle object);
};

}  // namespace kivrel::python
