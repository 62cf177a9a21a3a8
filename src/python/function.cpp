/*
 * Makes a Python function out of a signature and a C++ callable by compiling a small `def` that
 * passes its bound arguments on by position. A throwaway draft of that `def` first yields the
 * parameter names; the real one then closes over a builtin whose `self` is a capsule with the
 * callable and those names. A call thus runs from the `def` through `dispatch` to the callable,
 * and a C++ exception goes back as a Python error.
 */
#include "python/function.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kivrel::python {
namespace {

struct Target {
    std::string qualified_name;
    std::vector<std::string> parameters;
    Native native;
};

// PyErr_SetRaisedException takes over a reference, hence the `inc_ref`. If building the exception
// itself fails in Python, that failure is raised instead.
void set_python_error(const std::exception_ptr& error) {
    try {
        const nb::object exception = python_exception(error);
        PyErr_SetRaisedException(exception.inc_ref().ptr());
    } catch (nb::python_error& failure) {
        failure.restore();
    }
}

PyObject* dispatch(PyObject* capsule, PyObject* const* arguments, Py_ssize_t count) noexcept {
    const auto& target = *static_cast<const Target*>(PyCapsule_GetPointer(capsule, nullptr));
    try {
        // `Call::get` reads `values[index]` unchecked, so a count that differs from the
        // signature's must stop here.
        if (count != std::ssize(target.parameters)) raise(PyExc_TypeError, "wrong number of arguments");
        return target.native({target.qualified_name, target.parameters, arguments}).release().ptr();
    } catch (const std::exception&) {
        set_python_error(std::current_exception());
        return nullptr;
    } catch (...) {
        park();  // All our errors are standard exceptions. This is the exiting interpreter unwinding the thread.
    }
}

nb::object builtin_function(Target target) {
    // Static because the function object keeps a pointer to the definition. All functions made
    // here share it and differ in their capsule; METH_FASTCALL tells Python the real signature
    // behind the cast.
    static PyMethodDef definition{"native", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dispatch)),
                                  METH_FASTCALL, nullptr};
    const nb::capsule owner(new Target(std::move(target)),
                            [](void* owned) noexcept { delete static_cast<Target*>(owned); });
    return checked(PyCFunction_New(&definition, owner.ptr()));
}

/// Has Python define `def <signature>: return native(<arguments>)` with the module's names in scope.
nb::object define(nb::handle module, std::string_view signature, std::string_view arguments, nb::handle native) {
    // With "stop(self, *, wait=True)" and "self, wait" this defines `stop` with the body `return
    // _native(self, wait)`.
    const std::string source = fmt::format("def bind(_native):\n def {}: return _native({})\n return {}", signature,
                                           arguments, signature.substr(0, signature.find('(')));
    const std::string filename = fmt::format("<{}>", as_text(module.attr("__name__")));
    const nb::object code = checked(Py_CompileString(source.c_str(), filename.c_str(), Py_file_input));
    const nb::dict scope;
    checked(PyEval_EvalCode(code.ptr(), PyModule_GetDict(module.ptr()), scope.ptr()));
    // The defaults are evaluated here, so what they name must be in the module by now.
    return call(scope["bind"], native);
}

}  // namespace

void Call::name_parameter(std::size_t index, const nb::python_error& error) const {
    // An error with a traceback was raised by the host's own code and is left alone.
    if (!error.matches(PyExc_TypeError) || error.traceback().is_valid()) return;
    raise(PyExc_TypeError, fmt::format("{}() argument '{}': {}", function, names[index], as_text(error.value())));
}

nb::object make_function(nb::handle module, std::string_view owner, std::string_view signature, Native native,
                         const char* doc) {
    // The body has no locals, so `co_varnames` holds just the parameters, with `*args` and
    // `**kwargs` last: "f(a, *rest, key=1)" gives a, key, rest.
    const nb::object draft = define(module, signature, "", nb::none());
    const auto parameters = from_python<std::vector<std::string>>(draft.attr("__code__").attr("co_varnames"));
    if (parameters.size() != native.arity()) {
        throw std::logic_error(fmt::format("{} does not match its C++ function", signature));
    }
    const std::string name = fmt::format("{}{}{}", owner, owner.empty() ? "" : ".", as_text(draft.attr("__name__")));
    nb::object function = define(module, signature, fmt::to_string(fmt::join(parameters, ", ")),
                                 builtin_function({name, parameters, std::move(native)}));
    // Python would name it `bind.<locals>.stop`, by which pickle cannot find it.
    function.attr("__qualname__") = to_python(name);
    function.attr("__doc__") = to_python(doc);
    return function;
}

}  // namespace kivrel::python
