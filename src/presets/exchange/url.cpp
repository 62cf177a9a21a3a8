#include "presets/exchange/url.h"

#include <algorithm>

#include "support/text.h"

namespace kivrel {
namespace {

constexpr bool is_scheme_character(char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

/// As the host's own splitter does: leading controls and blanks go, and so do tabs and line breaks anywhere.
std::string without_unsafe_characters(std::string_view reference) {
    const auto first = std::ranges::find_if(reference, [](char c) { return static_cast<unsigned char>(c) > ' '; });
    std::string cleaned(first, reference.end());
    std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
    return cleaned;
}

/// The scheme, if the reference opens with one, taken off the front.
std::string take_scheme(std::string_view& rest) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view scheme = rest.substr(0, colon);
    const bool opens_with_letter = is_ascii_lower(scheme[0]) || is_ascii_upper(scheme[0]);
    if (!opens_with_letter || !std::ranges::all_of(scheme, is_scheme_character)) return {};
    rest.remove_prefix(colon + 1);
    return lower(scheme);
}

std::optional<std::string> take_after(std::string_view& rest, char mark) {
    const std::size_t at = rest.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    std::string taken(rest.substr(at + 1));
    rest = rest.substr(0, at);
    return taken;
}

int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UrlParts split_url(std::string_view reference) {
    const std::string cleaned = without_unsafe_characters(reference);
    std::string_view rest = cleaned;
    UrlParts parts;
    parts.scheme = take_scheme(rest);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        parts.authority = std::string(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    parts.fragment = take_after(rest, '#');
    parts.query = take_after(rest, '?');
    parts.path = std::string(rest);
    return parts;
}

Origin origin_of(const UrlParts& url) { return {casefold(url.scheme), casefold(url.authority.value_or(""))}; }

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += {'%', digits[byte >> 4], digits[byte & 0xF]};
        }
    }
    return encoded;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const int high = at + 2 < text.size() && text[at] == '%' ? hex_value(text[at + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[at + 2]) : -1;
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            bytes += text[at];
        }
    }
    return decode_lossy(bytes);
}

}  // namespace kivrel
