// What the inference worker reads of the host's settings record.
#pragma once

#include <string>
#include <vector>

#include "python/call.h"
#include "realtime/inference/transition_filter.h"

namespace kivrel::python::worker {

bool is_settings_record(nb::handle value);
/// A shallow copy, which serves a dataclass and an ordinary record alike: the host's record need only be copyable.
nb::object copy_settings(nb::handle settings);

/// The thresholds, energy settings and strengths.
std::vector<std::string> live_mapping_setting_fields();

/// A copy of `current` with those fields of `update`.
nb::object merge_live_mapping_settings(nb::handle current, nb::handle update);

/// The filter's tables, each read from the settings with its defaults and limits.
PerDirection<std::int64_t> start_required_settings(nb::handle settings);
PerDirection<double> start_confidence_settings(nb::handle settings);
std::map<std::pair<Direction, Direction>, std::int64_t> direction_required_settings(nb::handle settings);

/// Replaces one table after the other; a setting that cannot be read leaves its own and the later ones as they were.
void update_rules(TransitionRules& rules, nb::handle settings);

TransitionFilter make_filter(nb::handle settings, bool enabled);

/// Adds the transition settings to `information` as they stand, without the filter's defaults and limits.
void report_transition_settings(const nb::dict& information, nb::handle settings);

std::int64_t full_fidelity_ticks(nb::handle settings);

}  // namespace kivrel::python::worker
