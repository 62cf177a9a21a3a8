// The records of app.legacy_migrator.
#pragma once

#include "presets/driver/conversion/records.h"
#include "python/path.h"
#include "python/record.h"

namespace kivrel::python {

inline constexpr auto migrator_module = "app.legacy_migrator";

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

template <>
struct Record<LegacyControllerConversionResult> {
    using Result = LegacyControllerConversionResult;
    static constexpr auto module = migrator_module;
    static constexpr auto name = "LegacyControllerConversionResult";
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

}  // namespace kivrel::python
