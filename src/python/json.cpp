/*
 * Carries JSON values and bytes between Python objects and C++ values. On the way out an Exporter
 * walks the variant recursively and builds Python containers; on the way in an Importer tests
 * Python types in a fixed order, bounds the nesting and turns each key into text. Every conversion
 * makes its own Exporter or Importer, so the key cache and the key order last for one document.
 * Plain and sorted imports share one path and differ only in sorting the dict items and refusing
 * numbers that are not finite.
 */
#include "python/json.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

#include "support/json_writer.h"
#include "support/overloaded.h"

namespace kivrel::python {
namespace {

/// Makes the objects of one document. Its keys repeat, so each is made and hashed once.
class Exporter {
public:
    // For null, big integers and containers the exact overloads win over the generic one, which
    // leaves the other scalars to `to_python`.
    nb::object value(const Json& json) {
        return std::visit<nb::object>(
            Overloaded{
                [](std::nullptr_t) { return nb::none(); },
                [](const BigInteger& number) { return checked(PyLong_FromString(number.digits.c_str(), nullptr, 10)); },
                [this](const JsonArray& items) { return list(items); },
                [this](const JsonObject& members) { return dict(members); },
                [](const auto& scalar) { return to_python(scalar); },
            },
            json.variant());
    }

    nb::object dict(const JsonObject& members) {
        nb::object result = checked(PyDict_New());
        for (const auto& [name, content] : members) {
            // The dict takes its own references, so the temporary value may go after the call; a
            // negative result means that a Python exception is already set.
            if (PyDict_SetItem(result.ptr(), key(name).ptr(), value(content).ptr()) < 0) throw nb::python_error();
        }
        return result;
    }

private:
    nb::list list(const JsonArray& items) {
        nb::list result;
        for (const Json& item : items) result.append(value(item));
        return result;
    }

    // The handle is borrowed from `keys_` and is good only as long as this Exporter. A first
    // lookup inserts an empty object, which is then filled.
    nb::handle key(std::string_view name) {
        nb::object& made = keys_[name];
        if (!made) made = to_python(name);
        return made;
    }

    // The views point into the names of the exported document, which must outlive this map.
    std::unordered_map<std::string_view, nb::object> keys_;
};

// The caller has made sure that this is an int. 2**63 - 1 still fits a long long; 2**63 sets
// `overflow` and goes by its decimal digits, 9223372036854775808.
Json integer_from(nb::handle integer) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (overflow == 0) return value;
    return BigInteger{from_python<std::string>(checked(PyNumber_ToBase(integer.ptr(), 10)))};
}

/// Takes a value as `json.dumps` does.
class Importer {
public:
    explicit Importer(KeyOrder order) : order_(order) {}

    /// `depth` counts the containers around the object.
    Json value(nb::handle object, std::size_t depth) {
        PyObject* const raw = object.ptr();
        if (object.is_none()) return nullptr;
        // Must come before the int test, because Python's bool is a subclass of int and True would
        // come in as 1.
        if (PyBool_Check(raw)) return raw == Py_True;
        if (PyUnicode_Check(raw)) return from_python<std::string>(object);
        if (PyLong_Check(raw)) return integer_from(object);
        if (PyFloat_Check(raw)) return number(object);

        if (!PyDict_Check(raw) && !PyList_Check(raw) && !PyTuple_Check(raw)) refuse_type(object, "a JSON value");
        // The outermost container has depth 0, so with a limit of 256 the 256th nested container
        // passes and the 257th is refused. This also ends the recursion for a container that holds
        // itself.
        if (depth == max_json_depth) raise(PyExc_ValueError, "the JSON value is nested too deeply");
        if (PyDict_Check(raw)) return members(object, depth + 1);
        return each(object, [this, depth](nb::handle item) { return value(item, depth + 1); });
    }

private:
    Json members(nb::handle dict, std::size_t depth) {
        std::vector<JsonMember> members;
        // A list, which Python's own sort puts in the order and with the errors of `json.dumps`.
        const nb::object items = checked(PyMapping_Items(dict.ptr()));
        // The keys are sorted before they become text: as text, "10" would stand before "9". Keys
        // without an order between them, such as 1 and "a", fail here with Python's TypeError.
        if (order_ == KeyOrder::sorted && PyList_Sort(items.ptr()) < 0) throw nb::python_error();
        for (const nb::handle item : items) {
            // The key is converted before its value, so a bad key is reported ahead of a bad
            // value.
            std::string name = key(item[0]);
            members.push_back({std::move(name), value(item[1], depth)});
        }
        return JsonObject(std::move(members));
    }

    /// `json.dumps` writes a number, a boolean or None as a key in its own way, and refuses any other type.
    std::string key(nb::handle name) {
        PyObject* const raw = name.ptr();
        if (PyUnicode_Check(raw)) return from_python<std::string>(name);
        if (PyFloat_Check(raw)) return indented_json(number(name), 0);  // As the number is written, NaN included.
        if (PyBool_Check(raw)) return raw == Py_True ? "true" : "false";
        if (name.is_none()) return "null";
        // Takes the digits of the integer itself, so a subclass with its own `__str__`, such as an
        // enum, still gives its number.
        if (PyLong_Check(raw)) return from_python<std::string>(checked(PyNumber_ToBase(raw, 10)));
        raise(PyExc_TypeError,
              fmt::format("keys must be str, int, float, bool or None, not {}", Py_TYPE(raw)->tp_name));
    }

    /// Sorted as for canonical bytes, which allow no NaN, a number that is not finite is refused where it is met.
    Json number(nb::handle object) const {
        const double number = from_python<double>(object);
        if (order_ == KeyOrder::sorted && !std::isfinite(number)) raise(PyExc_ValueError, non_finite_refusal(number));
        return number;
    }

    KeyOrder order_;
};

}  // namespace

nb::object Convert<Json>::to_python(const Json& value) { return Exporter().value(value); }

Json Convert<Json>::from_python(nb::handle object) { return Importer(KeyOrder::kept).value(object, 0); }

SortedJson Convert<SortedJson>::from_python(nb::handle object) { return {Importer(KeyOrder::sorted).value(object, 0)}; }

nb::object Convert<JsonObject>::to_python(const JsonObject& members) { return Exporter().dict(members); }

JsonObject Convert<JsonObject>::from_python(nb::handle object) {
    if (!PyDict_Check(object.ptr())) refuse_type(object, "dict");
    // The dict check above means that the value holds an object, so there is one to move out.
    return std::move(*Importer(KeyOrder::kept).value(object, 0).if_object());
}

nb::object Convert<Bytes>::to_python(const Bytes& bytes) {
    // The length is passed along, here and on the way in, so zero bytes inside the data survive.
    return checked(PyBytes_FromStringAndSize(bytes.octets.data(), std::ssize(bytes.octets)));
}

Bytes Convert<Bytes>::from_python(nb::handle object) {
    if (!PyBytes_Check(object.ptr())) refuse_type(object, "bytes");
    const auto bytes = nb::borrow<nb::bytes>(object);
    return {std::string(bytes.c_str(), bytes.size())};
}

}  // namespace kivrel::python
