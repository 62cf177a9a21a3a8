// UTF-8 text, treated by the rules of the host's Python. A byte that is not UTF-8 counts as one U+FFFD.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace kivrel {

/// Bytes that are not UTF-8.
class DecodeError : public ValueError {
public:
    static constexpr const char* reason = "invalid byte sequence";

    DecodeError(std::string_view bytes, std::size_t offset);

    /// The whole input, and where in it the first fault begins.
    const std::string& bytes() const { return bytes_; }
    std::size_t offset() const { return offset_; }

private:
    std::string bytes_;
    std::size_t offset_;
};

/// Strict: no overlong forms, no surrogates, nothing cut short or above U+10FFFF.
bool is_utf8(std::string_view bytes);
/// Throws DecodeError unless `is_utf8`.
void require_utf8(std::string_view bytes);
/// `bytes.decode("utf-8", "replace")`.
std::string decode_lossy(std::string_view bytes);
/// The text after its byte-order mark, if it has one.
std::string_view without_bom(std::string_view text);

/// Removes the first character of a text that is not empty, and returns it.
char32_t take_code_point(std::string_view& text);
/// `len(text)`.
std::size_t code_point_count(std::string_view text);

/// `str.isspace`, which is also what `\s` matches.
bool is_space(char32_t character);
/// `str.isprintable`.
bool is_printable(char32_t character);
/// Whether any character lies below U+0020.
bool has_control_character(std::string_view text);

/// These return a part of their argument.
std::string_view strip(std::string_view text);
std::string_view strip_left(std::string_view text);
std::string_view strip_right(std::string_view text);

/// `text.splitlines()`: at every line boundary that Python knows, "\r\n" counting as one.
std::vector<std::string_view> split_lines(std::string_view text);

std::string casefold(std::string_view text);
std::string upper(std::string_view text);
/// Character by character: unlike Python it does not give a word's last sigma its final form.
std::string lower(std::string_view text);

/// `repr(text)`.
std::string quoted_text(std::string_view text);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_lower(c) || is_ascii_upper(c); }

/// Whether the text is one or more ASCII digits and nothing else.
constexpr bool is_ascii_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_ascii_digit);
}

/// Whether the text holds nothing but ASCII letters, digits and the characters of `punctuation`.
constexpr bool is_ascii_word(std::string_view text, std::string_view punctuation) {
    return std::ranges::all_of(
        text, [&](char c) { return is_ascii_alnum(c) || punctuation.find(c) != std::string_view::npos; });
}

/// Whether a table of texts has this one.
constexpr bool is_one_of(std::string_view text, const auto& table) {
    return std::ranges::find(table, text) != std::ranges::end(table);
}

}  // namespace kivrel
