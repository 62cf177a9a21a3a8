/*
 * Builds the Python functions, classes and records that a module publishes. Each native body
 * becomes a Python function through `make_function` and is then set on the module or on a class.
 * Classes and records are made by calling Python's own metaclass or `make_dataclass`, published
 * under their name, and handed back as a Class whose calls chain to add members.
 */
#include "python/module.h"

#include <fmt/format.h>

#include "python/qt.h"

namespace kivrel::python {

// The class name is passed as the qualifier, where a module function passes "". The attribute name
// is read back from the finished function, so the signature is the one place that states it.
Class& Class::add_method(std::string_view signature, Native native, const char* doc) {
    const nb::object method =
        make_function(module_, as_text(type_.attr("__name__")), signature, std::move(native), doc);
    nb::setattr(type_, method.attr("__name__"), method);
    return *this;
}

Class& Class::add_class_method(std::string_view signature, Native native, const char* doc) {
    const nb::object method =
        make_function(module_, as_text(type_.attr("__name__")), signature, std::move(native), doc);
    // The classmethod wrapper makes Python pass the class, not an instance, as the first argument.
    nb::setattr(type_, method.attr("__name__"), checked(PyClassMethod_New(method.ptr())));
    return *this;
}

Class& Class::add_property(const char* name, Native getter, const char* doc) {
    const nb::object method =
        make_function(module_, as_text(type_.attr("__name__")), fmt::format("{}(self)", name), std::move(getter), doc);
    // Only a getter is given, so assigning to the attribute raises AttributeError. For "size" the
    // getter's signature is "size(self)".
    type_.attr(name) = call(nb::handle(&PyProperty_Type), method);
    return *this;
}

Module::Module(nb::handle module, const char* doc, std::initializer_list<const char*> imports) : module_(module) {
    constant("__doc__", doc);
    // An import made while one of our functions runs looks for this among the module's names.
    constant("__builtins__", import_module("builtins").attr("__dict__"));
    for (const char* name : imports) import_module(name);
}

Class Module::mutable_record(const char* name, std::initializer_list<Entry> fields, const char* doc) {
    nb::list described;
    // Each entry becomes the (name, type, default) triple that `make_dataclass` accepts. It raises
    // ValueError for a default that is a list, dict or set.
    for (const Entry& field : fields) described.append(to_python(std::tuple{field.key, "object", field.value}));
    return add_record(name, described, doc, /*frozen=*/false);
}

Class Module::plain_class(const char* name, const char* doc) {
    return add_class(name, &PyBaseObject_Type, nb::dict(), doc);
}

Class Module::qt_class(const char* name, const char* base, const char* doc, std::initializer_list<Signal> signals) {
    // Signals exist only if the binding's metaclass sees them when it makes the class.
    const nb::dict body;
    for (const Signal& signal : signals) put(body, {{signal.name, make_signal(signal.types)}});
    return add_class(name, qt_core().attr(base), body, doc);
}

void Module::add_function(std::string_view signature, Native native, const char* doc) {
    const nb::object function = make_function(module_, "", signature, std::move(native), doc);
    nb::setattr(module_, function.attr("__name__"), function);
}

Class Module::add_record(const char* name, nb::handle fields, const char* doc, bool frozen) {
    const nb::object type = call_method(import_module("dataclasses"), "make_dataclass", name, fields,
                                        keyword("frozen", frozen), keyword("module", module_.attr("__name__")));
    // Replaces the docstring that `make_dataclass` generates from the signature.
    type.attr("__doc__") = to_python(doc);
    constant(name, type);
    return {module_, type};
}

Class Module::add_class(const char* name, nb::handle base, const nb::dict& body, const char* doc) {
    // Filled in before the class exists, since Python would otherwise take `__module__` from the
    // calling frame. The caller's dict itself is changed.
    put(body, {{"__module__", module_.attr("__name__")}, {"__doc__", doc}});
    // Calls the metaclass of the base, as a class statement does; for a Qt base that is the
    // binding's own, for `object` it is `type`.
    const nb::object type = call(base.type(), name, std::tuple{base}, body);
    constant(name, type);
    return {module_, type};
}

}  // namespace kivrel::python
