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

#include "support/numbers.h"
#include "support/text.h"

namespace kivrel {
namespace {

Json integer_from(std::string_view literal) {
    std::int64_t value = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec == std::errc{}) return value;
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

/// Builds the value from the reader's events. What an open array or object has so far waits on a stack, so that
/// each is allocated once, at its final size.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    explicit Builder(JsonDialect dialect) : dialect_(dialect) {}

    Json take_root() { return std::move(items_.front()); }
    /// Why the builder stopped the reader, if it did.
    const char* refusal() const { return refusal_; }

    // NOLINTBEGIN(bugprone-derived-method-shadowing-base-method): the base is a template that expects this.
    bool Null() { return add(nullptr); }
    bool Bool(bool flag) { return add(flag); }

    bool RawNumber(const char* characters, rapidjson::SizeType size, bool /*copy*/) {
        const std::string_view literal(characters, size);
        if (literal.find_first_not_of("-0123456789") == std::string_view::npos) return add(integer_from(literal));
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

}  // namespace

Json parse_json(std::string_view text, JsonDialect dialect) {
    constexpr unsigned flags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
    rapidjson::MemoryStream stream(text.data(), text.size());
    Builder builder(dialect);
    const rapidjson::ParseResult result = rapidjson::Reader().Parse<flags>(stream, builder);
    if (builder.refusal()) fail(builder.refusal(), text, result.Offset());
    if (result.IsError()) fail(rapidjson::GetParseError_En(result.Code()), text, result.Offset());
    // The reader takes a NUL for the end.
    if (stream.Tell() != text.size()) fail("Extra data", text, stream.Tell());
    return builder.take_root();
}

}  // namespace kivrel
