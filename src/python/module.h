// The vocabulary in which a file under app/ says what its module offers.
#pragma once

#include <initializer_list>
#include <string_view>

#include "python/function.h"
#include "python/record.h"

namespace kivrel::python {

/// A published class, to which members are added.
class Class {
public:
    Class(nb::handle module, nb::object type) : module_(module), type_(std::move(type)) {}

    Class& method(std::string_view signature, auto body, const char* doc, Gil gil = Gil::held) {
        return add_method(signature, Native(body, gil), doc);
    }

    /// Read-only.
    Class& property(const char* name, auto getter, const char* doc) {
        return add_property(name, Native(getter, Gil::held), doc);
    }

    /// `body` takes the class first.
    Class& class_method(std::string_view signature, auto body, const char* doc) {
        return add_class_method(signature, Native(body, Gil::held), doc);
    }

    Class& constant(const char* name, const auto& value) {
        type_.attr(name) = to_python(value);
        return *this;
    }

    nb::handle type() const { return type_; }

private:
    Class& add_class_method(std::string_view signature, Native native, const char* doc);
    Class& add_method(std::string_view signature, Native native, const char* doc);
    Class& add_property(const char* name, Native getter, const char* doc);

    nb::handle module_;
    nb::object type_;
};

/// A Qt signal, and the builtin types of its arguments. Records and maps travel as "object", which Qt leaves
/// untouched.
struct Signal {
    const char* name;
    std::vector<const char*> types;
};

class Module {
public:
    /// `imports` are the modules that this one builds on.
    Module(nb::handle module, const char* doc, std::initializer_list<const char*> imports = {});

    void constant(const char* name, const auto& value) { module_.attr(name) = to_python(value); }

    /// `signature` is Python's, as in "find(name, *, limit=DEFAULT_LIMIT)"; `body` takes the same parameters.
    void function(std::string_view signature, auto body, const char* doc, Gil gil = Gil::held) {
        add_function(signature, Native(body, gil), doc);
    }

    /// A record that is not `frozen` may be changed by its holder.
    template <IsRecord Struct>
    Class record(const char* doc, bool frozen = true) {
        return add_record(Record<Struct>::name, dataclass_fields<Struct>(), doc, frozen);
    }

    /// A record whose fields default to what the deployment or the caller chose at run time.
    template <IsRecord Struct>
    Class record(const char* doc, const Struct& defaults) {
        return add_record(Record<Struct>::name, dataclass_fields<Struct>(defaults), doc);
    }

    /// A record that has no struct behind it.
    Class record(const char* name, std::initializer_list<const char*> fields, const char* doc) {
        return add_record(name, to_list(fields), doc);
    }

    /// A record that its owner updates in place. Every field has a default, which must be immutable.
    Class mutable_record(const char* name, std::initializer_list<Entry> fields, const char* doc);

    /// An exception class, as in `error("SomeError", PyExc_ValueError, "...")`. `python_exception` says which C++
    /// error becomes it.
    Class error(const char* name, nb::handle base, const char* doc) { return add_class(name, base, nb::dict(), doc); }

    Class plain_class(const char* name, const char* doc);

    /// A class that derives from any Python class, such as one of the standard library's.
    Class subclass_of(const char* name, nb::handle base, const char* doc) {
        return add_class(name, base, nb::dict(), doc);
    }

    /// `base` is a class that this module has published.
    Class subclass(const char* name, const char* base, const char* doc) {
        return add_class(name, module_.attr(base), nb::dict(), doc);
    }

    /// A subclass of the host's Qt binding, whose `base` is "QObject" or "QThread".
    Class qt_class(const char* name, const char* base, const char* doc, std::initializer_list<Signal> signals);

private:
    void add_function(std::string_view signature, Native native, const char* doc);
    Class add_record(const char* name, nb::handle fields, const char* doc, bool frozen = true);
    Class add_class(const char* name, nb::handle base, const nb::dict& body, const char* doc);

    nb::handle module_;
};

}  // namespace kivrel::python
