/*
 * Puts the event inside the returned check, so that `is_set` is read afresh on each call.
 */
#include "python/exchange/cancel_event.h"

namespace kivrel::python {

CancelCheck Convert<CancelCheck>::from_python(nb::handle event) {
    if (event.is_none()) return {};
    return [event = SharedObject(event)] {
        const WithGil gil;
        return as_bool(call_method(event.get(), "is_set"));
    };
}

}  // namespace kivrel::python
