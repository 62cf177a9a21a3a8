#include "support/json_reader.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/numbers.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Where the digits that begin `text` at `start` end.
std::size_t digits_end(std::string_view text, std::size_t start) {
    while (start < text.size() && is_digit(text[start])) ++start;
    return start;
}

/// The end of the number literal of RFC 8259 that begins at `start`, or nothing when the reader would refuse it
/// as it is written (a minus or a point without a digit after it, an exponent without digits).
std::optional<std::size_t> literal_end(std::string_view text, std::size_t start) {
    std::size_t end = start + (text[start] == '-' ? 1 : 0);
    if (end == text.size() || !is_digit(text[end])) return std::nullopt;
    end = text[end] == '0' ? end + 1 : digits_end(text, end);
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = end + 1;
        end = digits_end(text, fraction);
        if (end == fraction) return std::nullopt;
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        end = digits_end(text, exponent);
        if (end == exponent) return std::nullopt;
    }
    return end;
}

/// A copy of a text in which RapidJSON can read every number, and the numbers it stands for.
struct NumbersMasked {
    std::string copy;
    /// Each number of the text outside strings, in the order they stand.
    std::vector<std::string_view> literals;
};

/// RapidJSON refuses some finite numbers written long ("0e400", a 1 with 400 zeros and "e-390") before it hands over
/// their text. In the copy the digits of each well-written number outside strings, when three or more, are a zero of
/// the same length ("0e000"; shorter ones never trouble it), so that every token keeps its place and every error its
/// offset. The minus stays, so that a stray one before it ("--123") is refused as in the text.
NumbersMasked with_numbers_masked(std::string_view text) {
    NumbersMasked masked{.copy = std::string(text), .literals = {}};
    constexpr std::size_t shortest_mask = 3;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '-' || is_digit(c)) {
            const std::optional<std::size_t> end = literal_end(text, at);
            if (!end) continue;  // Left for the reader to refuse, or "-Infinity".
            masked.literals.push_back(text.substr(at, *end - at));
            const std::size_t digits = at + (c == '-' ? 1 : 0);
            const std::size_t length = *end - digits;
            if (length >= shortest_mask) masked.copy.replace(digits, length, "0e" + std::string(length - 2, '0'));
            at = *end - 1;
        }
    }
    return masked;
}

/// Nothing when the integer lies beyond the range of a double, as every number read must lie within it.
std::optional<Json> integer_from(std::string_view literal) {
    std::int64_t value = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec == std::errc{}) return value;
    if (!std::isfinite(nearest_double(literal))) return std::nullopt;
    return BigInteger{std::string(literal)};
}

std::optional<double> non_finite_from(std::string_view literal) {
    using Limits = std::numeric_limits<double>;
    if (literal == "NaN") return Limits::quiet_NaN();
    if (literal == "Infinity") return Limits::infinity();
    if (literal == "-Infinity") return -Limits::infinity();
    return std::nullopt;
}

template <class Item>
std::vector<Item> pop(std::vector<Item>& stack, std::size_t count) {
    const auto first = stack.end() - static_cast<std::ptrdiff_t>(count);
    std::vector<Item> top(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
    stack.erase(first, stack.end());
    return top;
}

/// Which text the reader reads.
enum class Pass {
    /// The text itself.
    plain,
    /// A copy with its numbers masked, once the reader has refused a number of the text as too long for it.
    masked,
};

/// Builds the value from the reader's events. What an open array or object has so far waits on a stack, so that
/// each is allocated once, at its final size.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    /// `literals` are the numbers of the text that a masked copy stands for, and none in the plain pass.
    Builder(JsonDialect dialect, Pass pass, std::span<const std::string_view> literals)
        : dialect_(dialect), pass_(pass), literals_(literals) {}

    Json take_root() { return std::move(items_.front()); }
    /// Why the builder stopped the reader, if it did.
    const char* refusal() const { return refusal_; }

    // NOLINTBEGIN(bugprone-derived-method-shadowing-base-method): the base is a template that expects this.
    bool Null() { return add(nullptr); }
    bool Bool(bool flag) { return add(flag); }

    bool RawNumber(const char* characters, rapidjson::SizeType size, bool /*copy*/) {
        const std::optional<std::string_view> text = number_text(std::string_view(characters, size));
        if (!text) return refuse("Invalid number.");
        const std::string_view literal = *text;
        if (literal.find_first_not_of("-0123456789") == std::string_view::npos) {
            const std::optional<Json> number = integer_from(literal);
            return number ? add(*number) : refuse("Number too big to be stored in double.");
        }
        if (literal.find_first_of("NI") != std::string_view::npos) {
            // The reader lets more spellings through than Python does.
            const std::optional<double> number = non_finite_from(literal);
            return number && dialect_ == JsonDialect::python ? add(*number) : refuse("Invalid number.");
        }
        const double number = nearest_double(literal);
        return std::isfinite(number) ? add(number) : refuse("Number too big to be stored in double.");
    }

    bool String(const char* characters, rapidjson::SizeType size, bool /*copy*/) {
        const std::string_view text(characters, size);
        return check_text(text) && add(text);
    }

    bool Key(const char* characters, rapidjson::SizeType size, bool /*copy*/) {
        return check_text(members_.emplace_back(JsonMember{std::string(characters, size)}).key);
    }

    bool StartArray() { return open(Container::array); }
    bool StartObject() { return open(Container::object); }
    bool EndArray(rapidjson::SizeType count) { return close(pop(items_, count)); }
    bool EndObject(rapidjson::SizeType count) { return close(JsonObject(pop(members_, count))); }
    // NOLINTEND(bugprone-derived-method-shadowing-base-method)

private:
    enum class Container { array, object };

    /// The text of the number that the reader hands over as `reported`. In the masked pass each number, but a
    /// spelling with N or I, is the next of `literals_`: the copy differs from the text only in the digits of numbers,
    /// and a mask reads as one number where its original stands, as long and with no digit after it. Masking leaves
    /// Python's spellings (NaN and the infinities) as written; one that takes in digits ("Infe5") is refused before
    /// the next number. Should that reasoning ever fail, the list runs out: nothing, never a read past its end.
    std::optional<std::string_view> number_text(std::string_view reported) {
        if (pass_ == Pass::plain || reported.find_first_of("NI") != std::string_view::npos) return reported;
        if (next_literal_ == literals_.size()) return std::nullopt;
        return literals_[next_literal_++];
    }

    bool add(Json value) {
        if (!open_.empty() && open_.back() == Container::object) {
            members_.back().value = std::move(value);
        } else {
            items_.push_back(std::move(value));
        }
        return true;
    }

    bool open(Container container) {
        open_.push_back(container);
        return open_.size() <= max_json_depth || refuse("Nested too deeply.");
    }

    bool close(Json container) {
        open_.pop_back();
        return add(std::move(container));
    }

    /// The reader itself checks no bytes, and would encode a lone low surrogate.
    bool check_text(std::string_view text) { return is_utf8(text) || refuse("Invalid Unicode in string."); }

    bool refuse(const char* reason) {
        refusal_ = reason;
        return false;
    }

    JsonDialect dialect_;
    Pass pass_;
    std::span<const std::string_view> literals_;
    std::size_t next_literal_ = 0;
    std::vector<Container> open_;
    std::vector<Json> items_;
    std::vector<JsonMember> members_;
    const char* refusal_ = nullptr;
};

[[noreturn]] void fail(std::string_view reason, std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const std::string_view line = before.substr(before.rfind('\n') + 1);  // npos + 1 is the start.
    if (reason.ends_with('.')) reason.remove_suffix(1);
    throw JsonError(
        fmt::format("{}: line {} column {}", reason, std::ranges::count(before, '\n') + 1, code_point_count(line) + 1));
}

/// Nothing when the plain pass meets a number too long for the reader, so that the masked copy must be read.
std::optional<Json> parse_as(Pass pass, std::string_view text, JsonDialect dialect) {
    constexpr unsigned flags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
    const NumbersMasked masked = pass == Pass::masked ? with_numbers_masked(text) : NumbersMasked{};
    const std::string_view source = pass == Pass::masked ? std::string_view(masked.copy) : text;
    rapidjson::MemoryStream stream(source.data(), source.size());
    Builder builder(dialect, pass, masked.literals);
    const rapidjson::ParseResult result = rapidjson::Reader().Parse<flags>(stream, builder);
    if (builder.refusal()) fail(builder.refusal(), text, result.Offset());
    if (result.Code() == rapidjson::kParseErrorNumberTooBig && pass == Pass::plain) return std::nullopt;
    if (result.IsError()) fail(rapidjson::GetParseError_En(result.Code()), text, result.Offset());
    // The reader takes a NUL for the end.
    if (stream.Tell() != text.size()) fail("Extra data", text, stream.Tell());
    return builder.take_root();
}

}  // namespace

Json parse_json(std::string_view text, JsonDialect dialect) {
    if (std::optional<Json> root = parse_as(Pass::plain, text, dialect)) return std::move(*root);
    // Rare, so the plain text is tried first.
    return *parse_as(Pass::masked, text, dialect);
}

}  // namespace kivrel
