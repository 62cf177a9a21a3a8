// The legacy binding-selection keys of a settings document that the host holds as Python values.
#pragma once

#include <cstddef>

#include "python/convert.h"

namespace kivrel::python {

/// Removes every legacy selection key, with its value, from the dicts in `value` at any depth, the dicts and lists
/// themselves changed in place, and counts them. Any other value holds none.
std::size_t remove_legacy_selection_keys_in(nb::handle value);

}  // namespace kivrel::python
