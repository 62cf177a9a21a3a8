/*
 * Checks the profile name, then the type of the files, before converting, so a bad name is
 * reported first.
 */
#include "python/presets/uevr_records.h"

namespace kivrel::python {

UevrPresetPayload payload_to_validate(nb::handle payload) {
    validate_uevr_profile_name(from_python<std::string>(payload.attr("profile_name")));
    if (!nb::isinstance<nb::tuple>(payload.attr("files"))) throw UevrPresetError("UEVR 文件列表无效");
    return from_python<UevrPresetPayload>(payload);
}

}  // namespace kivrel::python
