#include "support/scanner.h"

#include <algorithm>
#include <functional>

#include "support/text.h"

namespace kivrel {

bool Scanner::skip(std::string_view literal) {
    if (!std::ranges::equal(rest_.substr(0, literal.size()), literal, std::bind_front(&Scanner::matches, this))) {
        return false;
    }
    rest_.remove_prefix(literal.size());
    return true;
}

bool Scanner::skip_past(std::string_view literal) {
    const auto found = std::ranges::search(rest_, literal, std::bind_front(&Scanner::matches, this));
    if (found.empty()) return false;
    rest_ = std::string_view(found.end(), rest_.end());
    return true;
}

bool Scanner::skip_space() { return !take(rest_.size() - strip_left(rest_).size()).empty(); }

std::string_view Scanner::take_word(std::string_view punctuation) {
    std::size_t length = 0;
    while (length < rest_.size() && is_ascii_word(rest_.substr(length, 1), punctuation)) ++length;
    return take(length);
}

std::optional<std::string_view> Scanner::take_until(char delimiter) {
    const std::size_t length = rest_.find(delimiter);
    if (length == std::string_view::npos) return std::nullopt;
    return take(length, 1);
}

std::string_view Scanner::take_line(std::string_view line_ends) {
    const std::size_t length = rest_.find_first_of(line_ends);
    return length == std::string_view::npos ? take(rest_.size()) : take(length, 1);
}

bool Scanner::matches(char one, char other) const {
    const auto folded = [](char c) { return is_ascii_upper(c) ? c - 'A' + 'a' : c; };
    return letters_ == Case::exact ? one == other : folded(one) == folded(other);
}

std::string_view Scanner::take(std::size_t length, std::size_t skipped) {
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length + skipped);
    return taken;
}

}  // namespace kivrel
