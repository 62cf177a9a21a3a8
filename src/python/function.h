// C++ functions that Python calls.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "python/self.h"

namespace kivrel::python {

/// Whether a function's body runs with the GIL. Its arguments and result are converted with it either way.
enum class Gil { held, released };

/// The arguments of one call, in the order of the signature.
struct Call {
    std::string_view function;
    std::span<const std::string> names;
    PyObject* const* values;

    template <class Value>
    Value get(std::size_t index) const {
        try {
            return from_python<Value>(values[index]);
        } catch (const nb::python_error& error) {
            name_parameter(index, error);
            throw;
        }
    }

private:
    void name_parameter(std::size_t index, const nb::python_error& error) const;
};

/// A C++ callable with its conversions around it.
class Native {
public:
    /// A function or a lambda. It takes `*args` as one tuple and `**kwargs` as one map, after all the others.
    template <class Function>
        requires(!std::is_member_function_pointer_v<Function>)
    Native(Function function, Gil gil) : Native(typed(std::function(std::move(function)), gil)) {}

    /// A member function of the state behind `self`.
    template <class State, class Result, class... Parameters>
    Native(Result (State::*member)(Parameters...), Gil gil) : Native(on_state<State, Parameters...>(member), gil) {}
    template <class State, class Result, class... Parameters>
    Native(Result (State::*member)(Parameters...) const, Gil gil)
        : Native(on_state<State, Parameters...>(member), gil) {}

    std::size_t arity() const { return arity_; }
    nb::object operator()(const Call& call) const { return body_(call); }

private:
    Native(std::size_t arity, std::function<nb::object(const Call&)> body) : arity_(arity), body_(std::move(body)) {}

    template <class State, class... Parameters>
    static auto on_state(auto member) {
        return [member](const Self<State>& self, Parameters... arguments) {
            return (self.state().*member)(std::forward<Parameters>(arguments)...);
        };
    }

    template <class... Values, std::size_t... index>
    static std::tuple<Values...> convert_arguments([[maybe_unused]] const Call& call, std::index_sequence<index...>) {
        return std::tuple<Values...>{call.get<Values>(index)...};  // Braces convert from left to right.
    }

    template <class Result, class... Parameters>
    static Native typed(std::function<Result(Parameters...)> function, Gil gil) {
        const auto body = [function = std::move(function), gil](const Call& call) -> nb::object {
            auto arguments =
                convert_arguments<std::decay_t<Parameters>...>(call, std::index_sequence_for<Parameters...>{});
            const auto run = [&]() -> Result { return std::apply(function, std::move(arguments)); };
            if constexpr (std::is_void_v<Result>) {
                gil == Gil::released ? without_gil(run) : run();
                return nb::none();
            } else {
                return to_python(gil == Gil::released ? without_gil(run) : run());
            }
        };
        return {sizeof...(Parameters), body};
    }

    std::size_t arity_;
    std::function<nb::object(const Call&)> body_;
};

/// A Python function with `signature`, as in "stop(self, *, wait=True)", that only forwards to `native`.
/// Defaults may name what `module` already has. `owner` is the class's name, or empty.
///
/// Being a real function, it binds its arguments as Python does, shows under `help()` and pickles by name, and
/// Qt can read its code object: to find overrides, to count a slot's parameters, to run a slot on its thread.
nb::object make_function(nb::handle module, std::string_view owner, std::string_view signature, Native native,
                         const char* doc);

}  // namespace kivrel::python
