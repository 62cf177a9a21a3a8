// Values across the boundary. Unlike nanobind's casters these conversions throw, so the error that a host's
// object raises reaches the caller as it is.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/errors.h"
#include "support/bytes.h"
#include "support/names.h"
#include "support/time.h"

namespace kivrel::python {

/// Specialise with a static `to_python`, a static `from_python`, or both.
template <class Value>
struct Convert;

template <class Value>
nb::object to_python(const Value& value) {
    return Convert<std::decay_t<const Value>>::to_python(value);
}

/// Strict, as for an argument: a float is not an integer and a text is not a number.
template <class Value>
Value from_python(nb::handle object) {
    return Convert<Value>::from_python(object);
}

/// Lenient, as for a host's data: what `int(x)`, `float(x)`, `str(x)` and `bool(x)` give or raise.
std::int64_t as_int(nb::handle object);
double as_float(nb::handle object);
std::string as_text(nb::handle object);
bool as_bool(nb::handle object);
/// What `int(x)` gives, or the nearest 64-bit integer to it.
std::int64_t as_saturated_int(nb::handle object);

/// Raises the TypeError for an object that is not what was `expected`.
[[noreturn]] void refuse_type(nb::handle object, std::string_view expected);

/// The text as a str that is made once and then found by identity, as Python finds its own names: for map keys,
/// attribute and keyword names. Needs the GIL.
nb::object interned(std::string_view text);

/// Which of its sets `interned` looks in for the text's str: the set is chosen by the address of the text, and
/// keeps the last four names made in it.
std::size_t known_name_set(std::string_view text);

/// One key and value of a map, converted as it is written.
struct Entry {
    Entry(std::string_view name, const auto& item) : key(name), value(to_python(item)) {}

    std::string_view key;
    nb::object value;
};

/// A key that the map has already keeps its place.
void put(nb::handle map, std::initializer_list<Entry> entries);
nb::dict make_dict(std::initializer_list<Entry> entries);

nb::list to_list(const auto& range) {
    nb::list list;
    for (const auto& item : range) list.append(to_python(item));
    return list;
}

nb::object to_tuple(const auto& range) { return checked(PyList_AsTuple(to_list(range).ptr())); }

nb::object to_frozenset(const auto& range) { return checked(PyFrozenSet_New(to_list(range).ptr())); }

/// The items of any iterable, each through `convert`.
auto each(nb::handle iterable, auto convert) {
    std::vector<decltype(convert(iterable))> items;
    for (const nb::handle item : iterable) items.push_back(convert(item));
    return items;
}

template <class Object>
    requires std::derived_from<Object, nb::handle>
struct Convert<Object> {
    static nb::object to_python(nb::handle object) { return nb::borrow(object); }
    static Object from_python(nb::handle object)
        requires std::same_as<Object, nb::handle> || std::same_as<Object, nb::object>
    {
        if constexpr (std::same_as<Object, nb::handle>) {
            return object;
        } else {
            return nb::borrow(object);
        }
    }
};

/// What `object.attr(name)` and `object[key]` give.
template <class Access>
struct Convert<nb::detail::accessor<Access>> {
    static nb::object to_python(const nb::detail::accessor<Access>& value) { return nb::borrow(value.ptr()); }
};

template <>
struct Convert<bool> {
    static nb::object to_python(bool value) { return nb::bool_(value); }
    static bool from_python(nb::handle object) { return as_bool(object); }
};

template <>
struct Convert<std::int64_t> {
    static nb::object to_python(std::int64_t value) { return checked(PyLong_FromLongLong(value)); }
    static std::int64_t from_python(nb::handle object);
};

template <std::integral Integer>
struct Convert<Integer> {
    static nb::object to_python(Integer value) { return nb::int_(value); }
    static Integer from_python(nb::handle object) {
        const std::int64_t value = Convert<std::int64_t>::from_python(object);
        if (!std::in_range<Integer>(value)) raise(PyExc_OverflowError, "integer out of range");
        return static_cast<Integer>(value);
    }
};

/// An integer argument for which a boolean will not do.
struct PlainInteger {
    std::int64_t value;
};

template <>
struct Convert<PlainInteger> {
    static PlainInteger from_python(nb::handle object) {
        if (PyBool_Check(object.ptr())) refuse_type(object, "int");
        return {python::from_python<std::int64_t>(object)};
    }
};

/// An integer that nothing bounds: one beyond 64 bits is as good as the nearest that fits.
struct UnboundedInteger {
    std::int64_t value;
};

template <>
struct Convert<UnboundedInteger> {
    static UnboundedInteger from_python(nb::handle object);
};

/// The same, for which a boolean will not do.
struct PlainUnboundedInteger {
    std::int64_t value;
};

template <>
struct Convert<PlainUnboundedInteger> {
    static PlainUnboundedInteger from_python(nb::handle object) {
        if (PyBool_Check(object.ptr())) refuse_type(object, "int");
        return {python::from_python<UnboundedInteger>(object).value};
    }
};

/// A size limit in bytes, for which a boolean will not do. Beyond 64 bits it is as good as none, or refuses all.
template <>
struct Convert<ByteLimit> {
    static nb::object to_python(ByteLimit limit) { return python::to_python(limit.bytes); }
    static ByteLimit from_python(nb::handle object) {
        return {python::from_python<PlainUnboundedInteger>(object).value};
    }
};

template <>
struct Convert<double> {
    static nb::object to_python(double value) { return checked(PyFloat_FromDouble(value)); }
    static double from_python(nb::handle object);
};

/// A float argument for which a boolean will not do.
struct PlainFloat {
    double value;
};

template <>
struct Convert<PlainFloat> {
    static PlainFloat from_python(nb::handle object) {
        if (PyBool_Check(object.ptr())) refuse_type(object, "float");
        return {python::from_python<double>(object)};
    }
};

/// A view lives as long as the object that it was read from.
template <>
struct Convert<std::string_view> {
    static nb::object to_python(std::string_view text);
    static std::string_view from_python(nb::handle object);
};

template <>
struct Convert<const char*> : Convert<std::string_view> {};

template <>
struct Convert<std::string> : Convert<std::string_view> {
    static std::string from_python(nb::handle object) {
        return std::string(Convert<std::string_view>::from_python(object));
    }
};

template <NamedEnum Enum>
struct Convert<Enum> {
    static nb::object to_python(Enum value) { return python::to_python(name_of(value)); }
};

/// The count, in the duration's own unit: `Milliseconds{span}` is a float of milliseconds.
template <class Count, class Unit>
struct Convert<std::chrono::duration<Count, Unit>> {
    using Duration = std::chrono::duration<Count, Unit>;
    static nb::object to_python(Duration span) { return python::to_python(span.count()); }
    static Duration from_python(nb::handle object) { return Duration{python::from_python<Count>(object)}; }
};

/// Raises OverflowError unless the sum or difference of two such figures is sure to fit as well.
std::int64_t with_headroom(std::int64_t figure);

/// Integer nanoseconds.
template <>
struct Convert<Instant> {
    static nb::object to_python(Instant time) { return python::to_python(time.time_since_epoch()); }
    static Instant from_python(nb::handle object) {
        return Instant{Nanoseconds{with_headroom(python::from_python<std::int64_t>(object))}};
    }
};

template <class Value>
struct Convert<std::optional<Value>> {
    static nb::object to_python(const std::optional<Value>& value) {
        return value ? python::to_python(*value) : nb::none();
    }
    static std::optional<Value> from_python(nb::handle object) {
        if (object.is_none()) return std::nullopt;
        return python::from_python<Value>(object);
    }
};

/// Sequences go out as tuples, as records want them; `to_list` makes a list. Any iterable comes in.
template <class Item>
struct Convert<std::vector<Item>> {
    static nb::object to_python(const std::vector<Item>& items) { return to_tuple(items); }
    static std::vector<Item> from_python(nb::handle object) { return each(object, python::from_python<Item>); }
};

template <class Item, std::size_t size>
struct Convert<std::array<Item, size>> {
    static nb::object to_python(const std::array<Item, size>& items) { return to_tuple(items); }
};

template <class... Items>
struct Convert<std::tuple<Items...>> {
    static nb::object to_python(const std::tuple<Items...>& items) {
        return std::apply([](const auto&... item) { return nb::make_tuple(python::to_python(item)...); }, items);
    }
};

}  // namespace kivrel::python
