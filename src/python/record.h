// Plain C++ structs that Python sees as frozen dataclasses, described once by a field table.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <tuple>

#include "python/call.h"

namespace kivrel::python {

/// What a field is when the caller leaves it out.
namespace field_default {
struct Required {};
struct FromStruct {};
struct FromBuiltin {
    const char* type;
    bool listed = true;
};
}  // namespace field_default

/// The struct's own member initialiser, which must convert to something immutable.
inline constexpr field_default::FromStruct defaulted;
inline constexpr field_default::FromBuiltin empty_tuple{"tuple"};
/// The same, for a field that is left out of equality and of the text form.
inline constexpr field_default::FromBuiltin unlisted_tuple{"tuple", false};
/// A new map for each record.
inline constexpr field_default::FromBuiltin empty_map{"dict"};

/// `read` is a pointer to a member, or one read `through` another conversion. In a record that only ever goes out it
/// may be any callable on the struct.
template <class Read, class Default = field_default::Required>
struct Field {
    const char* name;
    Read read;
    Default when_omitted{};
};
template <class Read, class... Default>
Field(const char*, Read, Default...) -> Field<Read, Default...>;

/// A member that comes in by the conversion of `Incoming`, whose `value` it takes, in place of its own:
/// `Field{"size", through<UnboundedInteger>(&Struct::size)}`.
template <class Incoming, class Member>
struct Through {
    Member member;

    decltype(auto) operator()(const auto& record) const { return record.*member; }
};

template <class Incoming, class Member>
constexpr Through<Incoming, Member> through(Member member) {
    return {member};
}

template <class Struct, class Value>
void read_member(Struct& record, Value Struct::* member, nb::handle value) {
    record.*member = python::from_python<Value>(value);
}

template <class Struct, class Incoming, class Member>
void read_member(Struct& record, const Through<Incoming, Member>& read, nb::handle value) {
    record.*read.member = python::from_python<Incoming>(value).value;
}

/// Specialise with `module`, `name` and a tuple of `fields`, then publish with `Module::record`.
template <class Struct>
struct Record;

template <class Struct>
concept IsRecord = requires { Record<Struct>::fields; };

/// Found through the owning module, so that every module hands out the same class.
template <IsRecord Struct>
nb::object record_class() {
    return import_module(Record<Struct>::module).attr(interned(Record<Struct>::name));
}

/// What a dataclass's own `__init__` makes when given every field, without running its Python: a new instance with
/// each value set as `object.__setattr__` sets it, in the order of the fields. Records are made many times a second.
nb::object new_record(nb::handle type, std::span<const char* const> names, std::span<const nb::object> values);

template <IsRecord Struct>
struct Convert<Struct> {
    static nb::object to_python(const Struct& record) {
        return std::apply(
            [&](const auto&... field) {
                const std::array names{field.name...};
                const std::array values{python::to_python(std::invoke(field.read, record))...};
                return new_record(record_class<Struct>(), names, values);
            },
            Record<Struct>::fields);
    }

    /// Reads by attribute, so the host may pass any object with the record's fields.
    static Struct from_python(nb::handle source) {
        Struct record{};
        std::apply(
            [&](const auto&... field) { (read_member(record, field.read, source.attr(interned(field.name))), ...); },
            Record<Struct>::fields);
        return record;
    }
};

/// The fields as `dataclasses.make_dataclass` takes them.
template <IsRecord Struct>
nb::object dataclass_fields() {
    const auto describe = []<class Read, class Default>(const Field<Read, Default>& field) {
        if constexpr (std::same_as<Default, field_default::FromStruct>) {
            return to_python(std::tuple{field.name, "object", to_python(std::invoke(field.read, Struct{}))});
        } else if constexpr (std::same_as<Default, field_default::FromBuiltin>) {
            const nb::object factory = import_module("builtins").attr(field.when_omitted.type);
            const bool listed = field.when_omitted.listed;
            const nb::object fresh =
                call_method(import_module("dataclasses"), "field", keyword("default_factory", factory),
                            keyword("compare", listed), keyword("repr", listed));
            return to_python(std::tuple{field.name, "object", fresh});
        } else {
            return to_python(std::tuple{field.name, "object"});
        }
    };
    return std::apply([&](const auto&... field) { return to_python(std::tuple{describe(field)...}); },
                      Record<Struct>::fields);
}

/// The fields, each defaulting to its value in `defaults`, which must convert to something immutable.
template <IsRecord Struct>
nb::object dataclass_fields(const Struct& defaults) {
    const auto describe = [&](const auto& field) {
        return to_python(std::tuple{field.name, "object", to_python(std::invoke(field.read, defaults))});
    };
    return std::apply([&](const auto&... field) { return to_python(std::tuple{describe(field)...}); },
                      Record<Struct>::fields);
}

}  // namespace kivrel::python
