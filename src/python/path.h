// Paths across the boundary.
#pragma once

#include "python/convert.h"
#include "support/path.h"

namespace kivrel::python {

/// Goes out as a `pathlib.Path`. A text or any path-like object comes in.
template <>
struct Convert<Path> {
    static nb::object to_python(const Path& path);
    static Path from_python(nb::handle object);
};

/// The path as a `str`, in which a name that is not valid Unicode survives.
nb::object path_string(const Path& path);

}  // namespace kivrel::python
