// The rules for the text in a profile's files. Every refusal is a UevrPresetError.
#pragma once

#include <string_view>

#include "support/path.h"

namespace kivrel {

/// The part of `raw` after its byte-order mark, which must be UTF-8 without a NUL. `path` is for the messages.
std::string_view decode_uevr_text(std::string_view raw, const Path& path);

/// The text of "config.txt" must select OpenVR: under any other runtime SteamVR's bindings do not apply.
void validate_openvr_config(std::string_view text);

}  // namespace kivrel
