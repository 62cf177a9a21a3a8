// Reading a text from left to right, for where a regular expression would backtrack or recurse on hostile input.
#pragma once

#include <optional>
#include <string_view>

namespace kivrel {

/// A cursor into a text that outlives it. An operation that fails leaves it where it was; copy it to look ahead.
class Scanner {
public:
    /// Whether the case of ASCII letters counts in the literals that are looked for.
    enum class Case { exact, ignored };

    explicit Scanner(std::string_view text, Case letters = Case::exact) : rest_(text), letters_(letters) {}

    std::string_view rest() const { return rest_; }
    bool at_end() const { return rest_.empty(); }

    /// Moves over `literal` if it comes next.
    bool skip(std::string_view literal);
    /// Moves behind the next occurrence of `literal`.
    bool skip_past(std::string_view literal);
    /// Moves over Unicode white space, line breaks included. Whether there was any.
    bool skip_space();

    /// The run of ASCII letters, digits and `punctuation` that comes next; it may be empty.
    std::string_view take_word(std::string_view punctuation);
    /// The text up to the next `delimiter`, which is moved over too.
    std::optional<std::string_view> take_until(char delimiter);
    /// The text up to the next of `line_ends`, which is moved over too, or else all the rest.
    std::string_view take_line(std::string_view line_ends = "\n");

private:
    bool matches(char one, char other) const;
    std::string_view take(std::size_t length, std::size_t skipped = 0);

    std::string_view rest_;
    Case letters_;
};

}  // namespace kivrel
