/*
 * Finds a quoted key by plain scanning and takes the quoted string behind it; paths are unescaped
 * in a separate step.
 */
#include "presets/steam/vdf.h"

#include <fmt/format.h>

#include "support/scanner.h"

namespace kivrel {

std::vector<std::string_view> vdf_values(std::string_view text, std::string_view key) {
    const std::string quoted_key = fmt::format("\"{}\"", key);
    std::vector<std::string_view> values;
    for (Scanner scanner(text); scanner.skip_past(quoted_key);) {
        if (!scanner.skip_space() || !scanner.skip("\"")) continue;
        if (const auto value = scanner.take_until('"'); value && !value->empty()) values.push_back(*value);
    }
    return values;
}

Path vdf_path(std::string_view value) {
    std::string text;
    // The first backslash of a pair is kept and the second stepped over, so four in a row become
    // two.
    for (std::size_t index = 0; index < value.size(); ++index) {
        text += value[index];
        if (value.substr(index).starts_with(R"(\\)")) ++index;
    }
    return path_from(text);
}

}  // namespace kivrel
