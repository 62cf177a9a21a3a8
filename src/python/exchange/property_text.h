// Reading a WebDAV property from an element tree that the host's XML reader made, such as ElementTree's.
#pragma once

#include <string>

#include "python/call.h"

namespace kivrel::python {

/// The text of a property in the DAV: namespace, as the listing parser reads it: the first direct child of `prop`
/// with that local name, its text before any child element, stripped; "" without one. TypeError unless
/// `local_name` is a str.
std::string dav_property_text(nb::handle prop, nb::handle local_name);

}  // namespace kivrel::python
