// A JSON value that loses nothing: members keep their order, 5 is not 5.0, and integers keep all their digits.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kivrel {

/// No value from outside nests deeper, so code may walk one recursively.
inline constexpr std::size_t max_json_depth = 256;

class Json;
struct JsonMember;

/// Beware of braces: `JsonArray{array}` wraps its argument, it does not copy it.
using JsonArray = std::vector<Json>;

/// Members in the order of their first appearance. Looking one up takes linear time.
class JsonObject {
public:
    JsonObject();
    /// A repeated key keeps its first place and its last value.
    JsonObject(std::initializer_list<JsonMember> members);
    explicit JsonObject(std::vector<JsonMember> members);

    // Defaulted below, where JsonMember is complete.
    JsonObject(const JsonObject&);
    JsonObject(JsonObject&&) noexcept;
    JsonObject& operator=(const JsonObject&);
    JsonObject& operator=(JsonObject&&) noexcept;
    ~JsonObject();

    const Json* find(std::string_view key) const;
    Json* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    /// A key that is there already keeps its place.
    Json& set(std::string_view key, Json value);
    /// Whether the key was there.
    bool erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;

    /// Change values through these, never keys.
    JsonMember* begin();
    JsonMember* end();
    const JsonMember* begin() const;
    const JsonMember* end() const;

    /// In ascending order of code points.
    std::vector<const JsonMember*> sorted() const;

    /// Whether the keys are exactly these distinct ones, in any order.
    bool has_exactly(std::initializer_list<std::string_view> keys) const;

private:
    std::vector<JsonMember> members_;
};

/// An integer outside the range of 64 bits, in decimal.
struct BigInteger {
    std::string digits;
};

class Json {
public:
    using Variant =
        std::variant<std::nullptr_t, bool, std::int64_t, BigInteger, double, std::string, JsonArray, JsonObject>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(std::same_as<bool> auto value) : value_(value) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    Json(Integer value) : value_(static_cast<std::int64_t>(value)) {}
    Json(BigInteger value) : value_(std::move(value)) {}
    Json(double value) : value_(value) {}
    Json(const char* text) : value_(std::string(text)) {}
    Json(std::string_view text) : value_(std::string(text)) {}
    Json(std::string text) : value_(std::move(text)) {}
    Json(JsonArray items) : value_(std::move(items)) {}
    Json(JsonObject members) : value_(std::move(members)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }

    /// The value if it is of that very kind, else null: a boolean is no integer, nor is 5.0.
    const bool* if_bool() const { return std::get_if<bool>(&value_); }
    const std::int64_t* if_integer() const { return std::get_if<std::int64_t>(&value_); }
    const BigInteger* if_big_integer() const { return std::get_if<BigInteger>(&value_); }
    const double* if_float() const { return std::get_if<double>(&value_); }
    const std::string* if_text() const { return std::get_if<std::string>(&value_); }
    const JsonArray* if_array() const { return std::get_if<JsonArray>(&value_); }
    const JsonObject* if_object() const { return std::get_if<JsonObject>(&value_); }
    std::string* if_text() { return std::get_if<std::string>(&value_); }
    JsonArray* if_array() { return std::get_if<JsonArray>(&value_); }
    JsonObject* if_object() { return std::get_if<JsonObject>(&value_); }

    const Variant& variant() const { return value_; }

    /// Nothing when the member is missing or this is no object.
    const Json* find(std::string_view key) const;
    Json* find(std::string_view key);
    /// `value.get(key)`: null when `find` gives nothing.
    const Json& get(std::string_view key) const;
    /// `str(value.get(key, ""))`.
    std::string text_of(std::string_view key) const;

    /// `bool(value)`.
    bool truthy() const;

    /// Python's `==`: 1, 1.0 and true are equal, and the order of members does not count.
    friend bool operator==(const Json& left, const Json& right);

private:
    Variant value_;
};

struct JsonMember {
    std::string key;
    Json value;
};

inline JsonObject::JsonObject() = default;
inline JsonObject::JsonObject(const JsonObject&) = default;
inline JsonObject::JsonObject(JsonObject&&) noexcept = default;
inline JsonObject& JsonObject::operator=(const JsonObject&) = default;
inline JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
inline JsonObject::~JsonObject() = default;

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline JsonMember* JsonObject::begin() { return members_.data(); }
inline JsonMember* JsonObject::end() { return members_.data() + members_.size(); }
inline const JsonMember* JsonObject::begin() const { return members_.data(); }
inline const JsonMember* JsonObject::end() const { return members_.data() + members_.size(); }

/// `repr(value)`, as messages show an offending value.
std::string quoted_form(const Json& value);
/// `str(value)`: a text as it is, anything else in its quoted form.
std::string text_form(const Json& value);
/// `str(value.get(key, "")).strip()`: how a member of a manifest or a binding is read, empty when missing.
std::string trimmed_member(const Json& value, std::string_view key);

}  // namespace kivrel
