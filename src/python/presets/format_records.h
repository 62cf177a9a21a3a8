// The records of app.preset_rules.
#pragma once

#include "presets/formats/binding.h"
#include "presets/formats/preset_info.h"
#include "presets/formats/submission.h"
#include "python/json.h"
#include "python/record.h"

namespace kivrel::python {

// Each Field pairs a Python attribute name with the C++ member behind it. The compiler checks the
// member pointer but not the quoted name, so a rename in the Python class has to be repeated here
// by hand.
template <>
struct Record<ValidatedBinding> {
    static constexpr auto module = "app.preset_rules";
    static constexpr auto name = "ValidatedBinding";
    static constexpr std::tuple fields{
        Field{"data", &ValidatedBinding::data},         Field{"canonical_bytes", &ValidatedBinding::canonical_bytes},
        Field{"sha256", &ValidatedBinding::sha256},     Field{"app_key", &ValidatedBinding::app_key},
        Field{"category", &ValidatedBinding::category}, Field{"display_name", &ValidatedBinding::display_name},
    };
};

// sha256 and binding_sha256 are separate digests. Each Field takes its type from its own pointer,
// so a name paired with the wrong one of them would still compile.
template <>
struct Record<PreparedSubmission> {
    static constexpr auto module = "app.preset_rules";
    static constexpr auto name = "PreparedSubmission";
    static constexpr std::tuple fields{
        Field{"data", &PreparedSubmission::data},
        Field{"canonical_bytes", &PreparedSubmission::canonical_bytes},
        Field{"sha256", &PreparedSubmission::sha256},
        Field{"binding_sha256", &PreparedSubmission::binding_sha256},
    };
};

// No field is marked defaulted, unlike binding_display_name, name_source and name_confirmed in the
// ControllerPreset record. The display name and the binding's display name are separate values
// here.
template <>
struct Record<ValidatedPresetInfo> {
    static constexpr auto module = "app.preset_rules";
    static constexpr auto name = "ValidatedPresetInfo";
    static constexpr std::tuple fields{
        Field{"data", &ValidatedPresetInfo::data},
        Field{"canonical_bytes", &ValidatedPresetInfo::canonical_bytes},
        Field{"sha256", &ValidatedPresetInfo::sha256},
        Field{"preset_id", &ValidatedPresetInfo::preset_id},
        Field{"app_key", &ValidatedPresetInfo::app_key},
        Field{"display_name", &ValidatedPresetInfo::display_name},
        Field{"binding_display_name", &ValidatedPresetInfo::binding_display_name},
        Field{"name_source", &ValidatedPresetInfo::name_source},
        Field{"name_confirmed", &ValidatedPresetInfo::name_confirmed},
    };
};

}  // namespace kivrel::python
