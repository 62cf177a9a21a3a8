#include "support/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <span>

namespace kivrel {
namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

struct CaseMapping {
    char32_t from;
    const char* to;
};

#include "unicode_tables.inc"

constexpr char32_t replacement_character = 0xFFFD;
constexpr std::string_view encoded_replacement = "\xEF\xBF\xBD";

/// One character, or else the longest run of bytes that could still have become one.
struct Sequence {
    char32_t character;
    std::size_t size;
    bool valid;
};

constexpr bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

Sequence first_sequence(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes.front());
    if (lead < 0x80) return {lead, 1, true};
    if (lead < 0xC2 || lead > 0xF4) return {replacement_character, 1, false};

    // The range of the second byte rules out overlong forms, surrogates and values above U+10FFFF.
    CodeRange next{0x80, 0xBF};
    if (lead == 0xE0) next.first = 0xA0;
    if (lead == 0xED) next.last = 0x9F;
    if (lead == 0xF0) next.first = 0x90;
    if (lead == 0xF4) next.last = 0x8F;

    const std::size_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t character = lead & (0x7FU >> size);
    for (std::size_t index = 1; index < size; ++index) {
        const char32_t byte = index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
        if (byte < next.first || byte > next.last) return {replacement_character, index, false};
        character = character << 6 | (byte & 0x3F);
        next = {0x80, 0xBF};
    }
    return {character, size, true};
}

bool starts_with_ascii_word(std::string_view bytes) {
    std::uint64_t word = 0;
    if (bytes.size() < sizeof word) return false;
    std::memcpy(&word, bytes.data(), sizeof word);
    return (word & 0x8080'8080'8080'8080) == 0;
}

std::size_t valid_prefix_size(std::string_view bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        if (starts_with_ascii_word(rest)) {
            rest.remove_prefix(sizeof(std::uint64_t));
            continue;
        }
        const Sequence sequence = first_sequence(rest);
        if (!sequence.valid) break;
        rest.remove_prefix(sequence.size);
    }
    return bytes.size() - rest.size();
}

/// Calls `visit` with each character and its encoding.
void for_each_character(std::string_view text, auto visit) {
    while (!text.empty()) {
        const Sequence sequence = first_sequence(text);
        visit(sequence.character, sequence.valid ? text.substr(0, sequence.size) : encoded_replacement);
        text.remove_prefix(sequence.size);
    }
}

bool is_in(std::span<const CodeRange> ranges, char32_t character) {
    const auto range = std::ranges::lower_bound(ranges, character, {}, &CodeRange::last);
    return range != ranges.end() && range->first <= character;
}

std::string mapped(std::string_view text, std::span<const CaseMapping> table) {
    std::string result;
    result.reserve(text.size());
    for_each_character(text, [&](char32_t character, std::string_view encoded) {
        const auto mapping = std::ranges::lower_bound(table, character, {}, &CaseMapping::from);
        result += mapping != table.end() && mapping->from == character ? std::string_view(mapping->to) : encoded;
    });
    return result;
}

std::string escape_unprintable(std::uint32_t code) {
    if (code == '\t') return "\\t";
    if (code == '\n') return "\\n";
    if (code == '\r') return "\\r";
    if (code < 0x100) return fmt::format("\\x{:02x}", code);
    if (code < 0x10000) return fmt::format("\\u{:04x}", code);
    return fmt::format("\\U{:08x}", code);
}

}  // namespace

DecodeError::DecodeError(std::string_view bytes, std::size_t offset)
    : ValueError(fmt::format("'utf-8' codec can't decode byte {:#04x} in position {}: {}",
                             static_cast<unsigned char>(bytes[offset]), offset, reason)),
      bytes_(bytes),
      offset_(offset) {}

bool is_utf8(std::string_view bytes) { return valid_prefix_size(bytes) == bytes.size(); }

void require_utf8(std::string_view bytes) {
    const std::size_t valid = valid_prefix_size(bytes);
    if (valid < bytes.size()) throw DecodeError(bytes, valid);
}

std::string decode_lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string text;
    for_each_character(bytes, [&](char32_t, std::string_view encoded) { text += encoded; });
    return text;
}

std::string_view without_bom(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return text.starts_with(mark) ? text.substr(mark.size()) : text;
}

char32_t take_code_point(std::string_view& text) {
    const Sequence sequence = first_sequence(text);
    text.remove_prefix(sequence.size);
    return sequence.character;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count) take_code_point(text);
    return count;
}

bool is_space(char32_t character) { return is_in(space_ranges, character); }

bool is_printable(char32_t character) { return is_in(printable_ranges, character); }

bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char byte) { return static_cast<unsigned char>(byte) < 0x20; });
}

std::vector<std::string_view> split_lines(std::string_view text) {
    constexpr std::u32string_view boundaries = U"\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029";
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    std::size_t start = 0;
    while (!rest.empty()) {
        const std::size_t end = text.size() - rest.size();
        const char32_t character = take_code_point(rest);
        if (boundaries.find(character) == std::u32string_view::npos) continue;
        lines.push_back(text.substr(start, end - start));
        if (character == U'\r' && rest.starts_with('\n')) rest.remove_prefix(1);
        start = text.size() - rest.size();
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view strip(std::string_view text) { return strip_right(strip_left(text)); }

std::string_view strip_left(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && is_space(take_code_point(rest))) text = rest;
    return text;
}

std::string_view strip_right(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        std::string_view last = text.substr(start);
        if (!is_space(take_code_point(last)) || !last.empty()) break;
        text = text.substr(0, start);
    }
    return text;
}

std::string casefold(std::string_view text) { return mapped(text, folded_forms); }

std::string upper(std::string_view text) { return mapped(text, upper_forms); }

std::string lower(std::string_view text) { return mapped(text, lower_forms); }

std::string quoted_text(std::string_view text) {
    const auto has = [&](char c) { return text.find(c) != std::string_view::npos; };
    const char quote = has('\'') && !has('"') ? '"' : '\'';
    std::string quoted(1, quote);
    for_each_character(text, [&](char32_t character, std::string_view encoded) {
        if (encoded.front() == quote || encoded.front() == '\\') quoted += '\\';
        if (is_printable(character)) {
            quoted += encoded;
        } else {
            quoted += escape_unprintable(character);
        }
    });
    return quoted + quote;
}

}  // namespace kivrel
