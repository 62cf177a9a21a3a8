// The cancel event of a network job, as the host's Python object offers it.
#pragma once

#include "presets/exchange/exchange_error.h"
#include "python/call.h"

namespace kivrel::python {

/// A `threading.Event`, or anything with `is_set()`, asked with the GIL at each check. None never cancels.
template <>
struct Convert<CancelCheck> {
    static CancelCheck from_python(nb::handle event);
};

}  // namespace kivrel::python
