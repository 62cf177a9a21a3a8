#include "python/convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kivrel::python {

std::int64_t as_int(nb::handle object) { return from_python<std::int64_t>(checked(PyNumber_Long(object.ptr()))); }

std::int64_t as_saturated_int(nb::handle object) {
    return from_python<UnboundedInteger>(checked(PyNumber_Long(object.ptr()))).value;
}

double as_float(nb::handle object) { return from_python<double>(checked(PyNumber_Float(object.ptr()))); }

std::string as_text(nb::handle object) { return from_python<std::string>(checked(PyObject_Str(object.ptr()))); }

bool as_bool(nb::handle object) {
    const int truth = PyObject_IsTrue(object.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
}

void refuse_type(nb::handle object, std::string_view expected) {
    raise(PyExc_TypeError, fmt::format("must be {}, not {}", expected, Py_TYPE(object.ptr())->tp_name));
}

namespace {

/// Whether a str holds exactly `text`. Reads the str's own bytes, which the caller is about to use anyway.
bool holds(PyObject* name, std::string_view text) {
    if (PyUnicode_IS_COMPACT_ASCII(name)) {
        return std::cmp_equal(PyUnicode_GET_LENGTH(name), text.size()) &&
               std::memcmp(PyUnicode_DATA(name), text.data(), text.size()) == 0;
    }
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(name, &size);
    if (!bytes) PyErr_Clear();
    return bytes && std::string_view(bytes, static_cast<std::size_t>(size)) == text;
}

constexpr unsigned known_name_bits = 8;
constexpr std::size_t known_names_per_set = 4;

/// A name that `interned` has made, and where its text lay.
struct KnownName {
    const char* address = nullptr;
    PyObject* name = nullptr;
};
using KnownNameSet = std::array<KnownName, known_names_per_set>;

}  // namespace

std::size_t known_name_set(std::string_view text) {
    const std::uint64_t address = std::bit_cast<std::uintptr_t>(text.data());
    return (address * 0x9E3779B97F4A7C15U) >> (64U - known_name_bits);  // Fibonacci hashing spreads the addresses.
}

nb::object interned(std::string_view text) {
    // Nearly every name is a literal, whose address finds its set; the text is compared in case it is not. A hot
    // path uses dozens of names, and two that shared one slot would each make the other again on every use, so a
    // set holds a few. A new name takes the set's first place and pushes its last one out: a text made at run time
    // may push out a literal, which is then made again when next asked for. Never destroyed, since it would
    // outlive the interpreter.
    static auto& known = *new std::array<KnownNameSet, std::size_t{1} << known_name_bits>();
    KnownNameSet& set = known[known_name_set(text)];
    for (const KnownName& slot : set) {
        if (slot.name && slot.address == text.data() && holds(slot.name, text)) return nb::borrow(slot.name);
    }

    PyObject* made = to_python(text).release().ptr();
    PyUnicode_InternInPlace(&made);
    Py_XDECREF(set.back().name);
    std::shift_right(set.begin(), set.end(), 1);
    set.front() = {.address = text.data(), .name = made};
    return nb::borrow(made);
}

void put(nb::handle map, std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) map[interned(entry.key)] = entry.value;
}

nb::dict make_dict(std::initializer_list<Entry> entries) {
    // Sized once: growing a map of fifty entries would copy it four times.
    auto map = nb::steal<nb::dict>(checked(_PyDict_NewPresized(std::ssize(entries))).release());
    put(map, entries);
    return map;
}

std::int64_t with_headroom(std::int64_t figure) {
    constexpr std::int64_t limit = std::int64_t{1} << 62;
    if (figure <= -limit || figure >= limit) raise(PyExc_OverflowError, "integer out of range");
    return figure;
}

std::int64_t Convert<std::int64_t>::from_python(nb::handle object) {
    const long long value = PyLong_AsLongLong(object.ptr());
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    return value;
}

UnboundedInteger Convert<UnboundedInteger>::from_python(nb::handle object) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    using Limits = std::numeric_limits<std::int64_t>;
    if (overflow != 0) return {overflow > 0 ? Limits::max() : Limits::min()};
    return {value};
}

double Convert<double>::from_python(nb::handle object) {
    const double value = PyFloat_AsDouble(object.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return value;
}

nb::object Convert<std::string_view>::to_python(std::string_view text) {
    return checked(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "replace"));
}

std::string_view Convert<std::string_view>::from_python(nb::handle object) {
    if (!PyUnicode_Check(object.ptr())) refuse_type(object, "str");
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (!bytes) throw nb::python_error();
    return {bytes, static_cast<std::size_t>(size)};
}

}  // namespace kivrel::python
