// The rules for the text in a profile's files. Every refusal is a UevrPresetError.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "support/path.h"

namespace kivrel {

/// The file's bytes, at most `limit` of them. A failure to read is the UevrPresetError "refusal: path: error", with
/// the OsError nested.
std::string read_profile_file(const Path& path, std::string_view refusal,
                              std::size_t limit = std::numeric_limits<std::size_t>::max());

/// The part of `raw` after its byte-order mark, which must be UTF-8 without a NUL. `path` is for the messages.
std::string_view decode_uevr_text(std::string_view raw, const Path& path);

/// The text of "config.txt" must select OpenVR: under any other runtime SteamVR's bindings do not apply.
void validate_openvr_config(std::string_view text);

}  // namespace kivrel
