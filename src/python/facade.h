// What the four controller facades have in common. Each keeps the host's objects in its instance's attributes,
// where the garbage collector sees them: they usually lead back to the facade.
#pragma once

#include <initializer_list>

#include "python/module.h"

namespace kivrel::python {

/// A QObject subclass with the host's two settings hooks. Its `load_from_settings` does nothing until replaced.
Class facade_class(Module& module, const char* name, const char* doc, std::initializer_list<Signal> signals);

/// Initialises the base, then stores `services`, their settings record and `attributes`, in this order.
void construct_facade(nb::handle self, nb::handle services, nb::handle parent, std::initializer_list<Entry> attributes);

/// A constructor's last step: the host may use the facade at once.
void register_facade(nb::handle self);

/// The body of a method that calls the host's callable kept in `attribute` and drops its result.
inline auto forward_to(const char* attribute) {
    return [attribute](nb::handle self) { call_method(self, attribute); };
}

/// The same for a callable that the host need not give.
inline auto forward_if_given(const char* attribute) {
    return [attribute](nb::handle self) {
        const nb::object callable = self.attr(attribute);
        if (!callable.is_none()) call(callable);
    };
}

/// Nothing when `object` has no such attribute, or has one that cannot be called.
std::optional<nb::object> find_method(nb::handle object, const char* name);

}  // namespace kivrel::python
