// A text by which the host chooses among the values of an enum.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/names.h"

namespace kivrel {

/// The host may store a text that names none of them, which has to be handed back or quoted in an error.
template <NamedEnum Enum>
class Choice {
public:
    Choice() = default;
    Choice(Enum value) : value_(value) {}
    explicit Choice(std::string_view text) : value_(named<Enum>(text)), unknown_text_(value_ ? "" : text) {}

    std::optional<Enum> known() const { return value_; }
    std::string_view text() const { return value_ ? name_of(*value_) : unknown_text_; }

    bool operator==(const Choice&) const = default;
    bool operator==(Enum value) const { return value_ == value; }

private:
    std::optional<Enum> value_;
    std::string unknown_text_;
};

}  // namespace kivrel
