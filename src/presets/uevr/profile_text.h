// The rules for the text in a profile's files. Every refusal is a UevrPresetError.
#pragma once

#include <string>
#include <string_view>

#include "support/path.h"

namespace kivrel {

/// The file's bytes. A failure to read is the UevrPresetError "refusal: path: error", with the OsError nested; a
/// file over `uevr_max_file_bytes` is refused with `uevr_file_too_large` after reading no more than one byte past it.
std::string read_profile_file(const Path& path, std::string_view refusal);

/// The part of `raw` after its byte-order mark, which must be UTF-8 without a NUL. `path` is for the messages.
std::string_view decode_uevr_text(std::string_view raw, const Path& path);

/// The text of "config.txt" must select OpenVR: under any other runtime SteamVR's bindings do not apply.
void validate_openvr_config(std::string_view text);

}  // namespace kivrel
