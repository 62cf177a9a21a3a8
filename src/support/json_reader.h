// From text to a JSON value.
#pragma once

#include <string_view>

#include "support/errors.h"
#include "support/json.h"

namespace kivrel {

/// Says what is wrong, and in which line and column.
class JsonError : public ValueError {
public:
    using ValueError::ValueError;
};

enum class JsonDialect {
    /// RFC 8259, every number finite.
    strict,
    /// Also NaN, Infinity and -Infinity, as Python's `json.loads`.
    python,
};

/// Throws JsonError and nothing else, also for bytes that are not UTF-8 (call `require_utf8` first to tell these
/// apart), a byte-order mark, a lone surrogate, a number beyond the range of a double, and nesting deeper than
/// `max_json_depth`.
Json parse_json(std::string_view text, JsonDialect dialect);

}  // namespace kivrel
