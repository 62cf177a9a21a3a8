// The maps that tell the host what a session does. Each is new, and the order of its keys is part of its format.
#pragma once

#include <string_view>

#include "python/call.h"
#include "realtime/inference/transition_filter.h"

namespace kivrel::python::worker {

nb::dict transition_map(const Transition& transition);

/// The start of the result map of a point that has no prediction to show yet.
nb::dict unpredicted_result(std::int64_t total_points, std::int64_t window_size);

/// The result map of an event that the arbiter has published.
nb::dict mapping_result(std::string_view event_type, nb::handle snapshot);

/// These two turn `metadata` itself into the debug record.
void complete_point_record(const nb::dict& metadata, nb::handle point, const nb::dict& result);
void complete_event_record(const nb::dict& metadata, std::string_view event_type, const nb::dict& result);

}  // namespace kivrel::python::worker
