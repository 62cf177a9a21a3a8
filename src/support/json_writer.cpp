/*
 * Turns a JSON value into text in one recursive walk that appends to a single string. The
 * functions that write a value differ only in the Layout they pass and in whether they add a line
 * feed. Arrays and objects share one block routine, which calls back into the walk for each entry
 * and keeps the depth that indentation is measured by. A number that is not finite ends the walk
 * with an exception unless the layout admits it, and the text so far is dropped.
 */
#include "support/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/errors.h"
#include "support/numbers.h"

namespace kivrel {
namespace {

struct Layout {
    /// Without one, there is no white space at all.
    std::optional<std::size_t> indent;
    bool sort_keys = false;
    bool allow_non_finite = false;
    /// Without an indent: whether a space follows each comma and colon, as Python's default separators have it.
    bool spaced = false;
};

// The cast matters where char is signed: bytes of 0x80 and above would be negative there, and the
// parts of UTF-8 characters would be escaped.
constexpr bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

std::string escaped(char c) {
    // The two strings run in parallel: a line feed is at index 4 here, and index 4 of `letters` is
    // 'n'.
    constexpr std::string_view characters = "\"\\\b\f\n\r\t";
    constexpr std::string_view letters = "\"\\bfnrt";
    const std::size_t index = characters.find(c);
    if (index == std::string_view::npos) return fmt::format("\\u{:04x}", static_cast<int>(c));
    return {'\\', letters[index]};
}

class Writer {
public:
    static std::string text_of(const Json& value, const Layout& layout) {
        Writer writer(layout);
        writer.write_value(value);
        return std::move(writer.text_);
    }

private:
    explicit Writer(const Layout& layout) : layout_(layout) {}

    void write_value(const Json& value) {
        std::visit([this](const auto& kind) { this->write(kind); }, value.variant());
    }

    void write(std::nullptr_t) { text_ += "null"; }
    void write(bool flag) { text_ += flag ? "true" : "false"; }
    void write(std::int64_t number) { text_ += std::to_string(number); }
    void write(const BigInteger& number) { text_ += number.digits; }

    void write(double number) {
        if (std::isfinite(number)) {
            text_ += float_repr(number);
        } else if (!layout_.allow_non_finite) {
            throw NonFiniteNumber(non_finite_refusal(number));
        } else if (std::isnan(number)) {
            text_ += "NaN";
        } else {
            text_ += number > 0 ? "Infinity" : "-Infinity";
        }
    }

    // Copies whole runs between special characters: for a"b it appends a, then \", then goes on
    // with b.
    void write(const std::string& text) {
        text_ += '"';
        for (std::string_view rest = text; !rest.empty();) {
            const auto special = std::ranges::find_if(rest, [](char c) { return needs_escape(c); });
            text_ += std::string_view(rest.begin(), special);
            // The end must not be dereferenced, so this comes before the escape.
            if (special == rest.end()) break;
            text_ += escaped(*special);
            rest = {special + 1, rest.end()};
        }
        text_ += '"';
    }

    void write(const JsonArray& items) { write_block('[', items, ']'); }

    void write(const JsonObject& members) {
        // Members already in order are written straight from the object, which saves building the
        // list of pointers.
        if (layout_.sort_keys && !std::ranges::is_sorted(members, {}, &JsonMember::key)) {
            write_block('{', members.sorted(), '}');
        } else {
            write_block('{', members, '}');
        }
    }

    void write_entry(const Json& item) { write_value(item); }
    void write_entry(const JsonMember* member) { write_entry(*member); }

    void write_entry(const JsonMember& member) {
        write(member.key);
        text_ += ':';
        if (layout_.indent || layout_.spaced) text_ += ' ';
        write_value(member.value);
    }

    // For [1, 2] with an indent of 2, each item gets a line feed, two spaces and a trailing comma;
    // the last comma is then cut. An empty block stays [] or {}, with no line break inside.
    void write_block(char open, const auto& entries, char close) {
        text_ += open;
        if (!entries.empty()) {
            ++depth_;
            const bool spaced = layout_.spaced && !layout_.indent;
            for (const auto& entry : entries) {
                new_line();
                write_entry(entry);
                text_ += spaced ? ", " : ",";
            }
            text_.resize(text_.size() - (spaced ? 2 : 1));
            // Must come before the line break, so that the closing bracket lines up with the line
            // that opened the block.
            --depth_;
            new_line();
        }
        text_ += close;
    }

    void new_line() {
        // An indent of 0 still breaks the line; only a missing one writes nothing.
        if (layout_.indent) text_.append(1, '\n').append(*layout_.indent * depth_, ' ');
    }

    Layout layout_;
    std::size_t depth_ = 0;
    std::string text_;
};

}  // namespace

std::string canonical_json_bytes(const Json& value) { return Writer::text_of(value, {.sort_keys = true}) + '\n'; }

std::string canonical_json_bytes_in_order(const Json& value) { return Writer::text_of(value, {}) + '\n'; }

std::string non_finite_refusal(double number) {
    return "Out of range float values are not JSON compliant: " + float_repr(number);
}

std::string single_line_json(const Json& value) { return Writer::text_of(value, {.spaced = true}); }

std::string indented_json(const Json& value, std::size_t indent) {
    return Writer::text_of(value, {.indent = indent, .allow_non_finite = true});
}

std::string strict_indented_json(const Json& value, std::size_t indent) {
    return Writer::text_of(value, {.indent = indent});
}

}  // namespace kivrel
