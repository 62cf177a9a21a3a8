// From a JSON value to UTF-8, byte for byte as Python's `json.dumps(value, ensure_ascii=False, ...)` writes it.
#pragma once

#include <cstddef>
#include <string>

#include "support/errors.h"
#include "support/json.h"

namespace kivrel {

/// The ValueError for a number that JSON cannot hold (NaN or an infinity), met on the way out.
class NonFiniteNumber : public ValueError {
public:
    using ValueError::ValueError;
};

/// The form that is hashed: sorted keys, no white space, and a line feed at the end.
/// Throws NonFiniteNumber for a number that is not finite.
std::string canonical_json_bytes(const Json& value);

/// The same, for a value whose members stand in their final order already: keys that were numbers sort by value.
std::string canonical_json_bytes_in_order(const Json& value);

/// The text of NonFiniteNumber.
std::string non_finite_refusal(double number);

/// Python's default form: on one line, with ", " and ": " between the parts, and no line feed at the end.
/// Throws NonFiniteNumber for a number that is not finite.
std::string single_line_json(const Json& value);

/// One member or item to a line, in their own order, with NaN and Infinity as such. Lines are parted by a line
/// feed, and none follows the last.
std::string indented_json(const Json& value, std::size_t indent);
/// The same, but a number that is not finite throws NonFiniteNumber.
std::string strict_indented_json(const Json& value, std::size_t indent);

}  // namespace kivrel
