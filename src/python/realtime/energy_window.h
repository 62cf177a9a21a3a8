// A host's table of sensor values, read as points.
#pragma once

#include <cstddef>
#include <vector>

#include "python/call.h"
#include "realtime/timing/point.h"

namespace kivrel::python {

/// Empty unless `window` is a table of at least two rows and `least_columns` columns; columns beyond a point's are
/// dropped. What is no regular array of numbers raises NumPy's error.
std::vector<Point> read_energy_window(nb::handle window, std::size_t least_columns);

}  // namespace kivrel::python
