#include "support/numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kivrel {
namespace {

/// The power of ten of a literal's first digit that is not zero, give or take one.
double magnitude(std::string_view literal) {
    const std::string_view digits = literal.substr(0, literal.find_first_of("eE"));
    const auto position = [&](std::string_view characters) {
        return static_cast<double>(std::min(digits.find_first_of(characters), digits.size()));
    };
    double exponent = 0;  // An integer would overflow.
    const std::string_view suffix = literal.substr(digits.size());
    for (const char c : suffix) {
        if (c >= '0' && c <= '9') exponent = exponent * 10 + (c - '0');
    }
    return position(".") - position("123456789") + (suffix.find('-') == std::string_view::npos ? exponent : -exponent);
}

}  // namespace

std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    // {fmt} chooses the same digits as Python, and turns to an exponent at the same two points.
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

double nearest_double(std::string_view literal) {
    double value = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec == std::errc{}) return value;
    value = magnitude(literal) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return literal.starts_with('-') ? -value : value;
}

}  // namespace kivrel
