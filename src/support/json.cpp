/*
 * Carries the lookups, edits, comparisons and Python-style text of JSON values and of the ordered
 * objects inside them. Both constructors that take members fold repeated keys together, and `set`
 * replaces before it adds, so the rest can count on a key standing once: lookups stop at the first
 * match, and equality pairs sorted members one to one. Equality and the quoted form recurse into
 * nested values, and equality borrows the quoted form for the digits of integers.
 */
#include "support/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "support/numbers.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace kivrel {
namespace {

/// Most objects are so small that comparing every pair of keys is quickest. A large one may be hostile.
bool may_repeat_a_key(const std::vector<JsonMember>& members) {
    // Sixteen members need at most 120 comparisons (16 * 15 / 2). Above that the answer is yes
    // without a look, which only costs the caller its index.
    constexpr std::size_t few = 16;
    if (members.size() > few) return true;
    for (auto member = members.begin(); member != members.end(); ++member) {
        // Searches only the members before this one, so getting `member` itself back means that
        // none of them has its key.
        if (std::ranges::find(members.begin(), member, member->key, &JsonMember::key) != member) return true;
    }
    return false;
}

// Members a: 1, b: 2, a: 3 become a: 3, b: 2, as the later value is moved into the slot of the
// first.
std::vector<JsonMember> with_unique_keys(std::vector<JsonMember> members) {
    if (!may_repeat_a_key(members)) return members;
    std::vector<JsonMember> unique;
    unique.reserve(members.size());  // The index points into it, so it must never move.
    std::map<std::string_view, Json*> index;
    for (JsonMember& member : members) {
        if (const auto earlier = index.find(member.key); earlier != index.end()) {
            *earlier->second = std::move(member.value);
        } else {
            JsonMember& added = unique.emplace_back(std::move(member));
            // The key must be viewed where it now lives, in `unique`, since `member` has been
            // moved from.
            index.emplace(added.key, &added.value);
        }
    }
    return unique;
}

/// The exact digits of a whole number of any kind; a double cannot hold every integer, nor the reverse.
std::optional<std::string> whole_number(const Json& value) {
    if (const bool* flag = value.if_bool()) return *flag ? "1" : "0";
    if (value.if_integer() || value.if_big_integer()) return quoted_form(value);
    const double* number = value.if_float();
    if (!number || !std::isfinite(*number) || *number != std::trunc(*number)) return std::nullopt;
    // Negative zero would be formatted as "-0" and so differ from the integer 0.
    return *number == 0 ? "0" : fmt::format("{:.0f}", *number);
}

bool same_members(const JsonObject& left, const JsonObject& right) {
    return std::ranges::equal(left.sorted(), right.sorted(), [](const JsonMember* one, const JsonMember* other) {
        return one->key == other->key && one->value == other->value;
    });
}

std::string quoted_sequence(char open, const auto& items, auto quote, char close) {
    std::string text(1, open);
    for (const auto& item : items) {
        // A length of one means that only the opening bracket is there, so no comma is due yet.
        if (text.size() > 1) text += ", ";
        text += quote(item);
    }
    return text + close;
}

}  // namespace

JsonObject::JsonObject(std::initializer_list<JsonMember> members) : members_(with_unique_keys(members)) {}

JsonObject::JsonObject(std::vector<JsonMember> members) : members_(with_unique_keys(std::move(members))) {}

const Json* JsonObject::find(std::string_view key) const {
    const auto member = std::ranges::find(members_, key, &JsonMember::key);
    return member == members_.end() ? nullptr : &member->value;
}

// Without `as_const` this overload would call itself. Casting the const away is sound because the
// object is not const here.
Json* JsonObject::find(std::string_view key) { return const_cast<Json*>(std::as_const(*this).find(key)); }

// The reference lasts until the members next move: adding a key may reallocate them, and erasing
// shifts those behind the gap. `find` hands out pointers with the same limits.
Json& JsonObject::set(std::string_view key, Json value) {
    if (Json* present = find(key)) return *present = std::move(value);
    return members_.emplace_back(JsonMember{std::string(key), std::move(value)}).value;
}

bool JsonObject::erase(std::string_view key) {
    const auto member = std::ranges::find(members_, key, &JsonMember::key);
    if (member == members_.end()) return false;
    members_.erase(member);
    return true;
}

// The pointers lead into this object, so they must not outlive it or a change to its members.
std::vector<const JsonMember*> JsonObject::sorted() const {
    std::vector<const JsonMember*> order;
    order.reserve(members_.size());
    for (const JsonMember& member : members_) order.push_back(&member);
    // Strings compare as unsigned bytes, and UTF-8 keeps the order of code points.
    std::ranges::sort(order, [](const JsonMember* one, const JsonMember* other) { return one->key < other->key; });
    return order;
}

bool JsonObject::has_exactly(std::initializer_list<std::string_view> keys) const {
    // With distinct keys on both sides, equal counts and every key present leave no room for an
    // extra one. A key given twice would break that reasoning.
    return size() == keys.size() && std::ranges::all_of(keys, [&](std::string_view key) { return contains(key); });
}

const Json* Json::find(std::string_view key) const { return if_object() ? if_object()->find(key) : nullptr; }

Json* Json::find(std::string_view key) { return if_object() ? if_object()->find(key) : nullptr; }

const Json& Json::get(std::string_view key) const {
    // Shared by all calls and never destroyed before the program ends, so the reference returned
    // for a missing key stays valid.
    static const Json null;
    const Json* member = find(key);
    return member ? *member : null;
}

std::string Json::text_of(std::string_view key) const {
    const Json* member = find(key);
    // A member that is present but null gives "None", not the empty text.
    return member ? text_form(*member) : std::string();
}

// Zero, either sign of it, is false, and NaN is true as it differs from 0. A BigInteger lies
// outside 64 bits and so cannot be zero.
bool Json::truthy() const {
    return std::visit(Overloaded{
                          [](std::nullptr_t) { return false; },
                          [](bool flag) { return flag; },
                          [](std::int64_t number) { return number != 0; },
                          [](const BigInteger&) { return true; },
                          [](double number) { return number != 0; },
                          [](const auto& sequence) { return !sequence.empty(); },
                      },
                      value_);
}

bool operator==(const Json& left, const Json& right) {
    if (left.is_null()) return right.is_null();
    if (left.if_text()) return right.if_text() && *left.if_text() == *right.if_text();
    if (left.if_array()) return right.if_array() && *left.if_array() == *right.if_array();
    if (left.if_object()) return right.if_object() && same_members(*left.if_object(), *right.if_object());
    // Two floats are compared directly, as 1.5 and infinity have no whole-number digits; NaN stays
    // unequal to itself.
    if (left.if_float() && right.if_float()) return *left.if_float() == *right.if_float();
    // What is left on this side is a boolean or a number. Comparing digits keeps 9007199254740993
    // apart from 9007199254740992.0, which a conversion to double would make equal. A right side
    // without digits, such as a text or 1.5, is unequal.
    const std::optional<std::string> digits = whole_number(left);
    return digits && digits == whole_number(right);
}

std::string quoted_form(const Json& value) {
    const auto quoted_member = [](const JsonMember& member) {
        return quoted_text(member.key) + ": " + quoted_form(member.value);
    };
    return std::visit(Overloaded{
                          [](std::nullptr_t) { return std::string("None"); },
                          [](bool flag) { return std::string(flag ? "True" : "False"); },
                          [](std::int64_t number) { return std::to_string(number); },
                          [](const BigInteger& number) { return number.digits; },
                          [](double number) { return float_repr(number); },
                          [](const std::string& text) { return quoted_text(text); },
                          [](const JsonArray& items) { return quoted_sequence('[', items, quoted_form, ']'); },
                          [&](const JsonObject& members) { return quoted_sequence('{', members, quoted_member, '}'); },
                      },
                      value.variant());
}

std::string text_form(const Json& value) { return value.if_text() ? *value.if_text() : quoted_form(value); }

// The text from `text_of` is a temporary that lives to the end of this expression, so the copy is
// made in time.
std::string trimmed_member(const Json& value, std::string_view key) { return std::string(strip(value.text_of(key))); }

}  // namespace kivrel
