#include "python/realtime/worker/entries.h"

namespace kivrel::python::worker {

nb::dict copy_metadata(nb::handle metadata) {
    nb::dict copy;
    if (!metadata.is_none()) merge(copy, metadata);
    return copy;
}

void merge(const nb::dict& map, nb::handle entries) {
    if (!PyDict_Check(entries.ptr()) && !nb::hasattr(entries, "keys")) refuse_type(entries, "a map");
    if (parked_at_exit([&] { return PyDict_Update(map.ptr(), entries.ptr()); }) < 0) throw nb::python_error();
}

}  // namespace kivrel::python::worker
