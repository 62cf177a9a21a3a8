// Numbers written and read as Python does, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace kivrel {

/// `repr(value)`: the shortest digits that read back the same, as in 5.0, 0.0001, 1e-05, 1e+16, inf and nan.
std::string float_repr(double value);

/// The double nearest to a well-formed decimal literal: an infinity or a zero when it lies beyond the range.
double nearest_double(std::string_view literal);

}  // namespace kivrel
