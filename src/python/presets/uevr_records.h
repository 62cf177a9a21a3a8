// The UEVR profile payload as Python sees it.
#pragma once

#include "presets/uevr/payload.h"
#include "python/path.h"
#include "python/record.h"

namespace kivrel::python {

template <>
struct Record<UevrPresetFile> {
    static constexpr auto module = "app.uevr_profiles";
    static constexpr auto name = "UevrPresetFile";
    static constexpr std::tuple fields{
        Field{"name", &UevrPresetFile::name},
        Field{"path", &UevrPresetFile::path},
    };
};

template <>
struct Record<UevrPresetPayload> {
    static constexpr auto module = "app.uevr_profiles";
    static constexpr auto name = "UevrPresetPayload";
    static constexpr std::tuple fields{
        Field{"profile_name", &UevrPresetPayload::profile_name},
        Field{"files", &UevrPresetPayload::files},
    };
};

/// As `from_python`, for a payload that is about to be validated: files that are not in a tuple are refused with
/// UevrPresetError.
UevrPresetPayload payload_to_validate(nb::handle payload);

}  // namespace kivrel::python
