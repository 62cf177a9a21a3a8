/*
 * Reads the host's Python settings record into the transition filter's rules, and makes the merged
 * copies and the report that are built from such a record. make_filter starts from fresh rules and
 * lets update_rules fill them, so new rules and updated ones get their values in the same way.
 * Many field names are formatted from the names of Direction and ThresholdGroup, so changing such
 * a name changes which attribute is read. No setting is kept here: each call reads the record
 * again.
 */
#include "python/realtime/worker/settings.h"

#include <fmt/format.h>

#include <algorithm>

namespace kivrel::python::worker {
namespace {

constexpr auto stop_count_field = "command_confirm_stop_labels";

std::string start_count_field(Direction direction) {
    return fmt::format("command_confirm_start_{}_labels", name_of(direction));
}

std::string start_threshold_field(Direction direction) {
    return fmt::format("command_start_{}_confidence_threshold", name_of(direction));
}

nb::object host_config(const char* name) { return import_module("app.app_config").attr(interned(name)); }

// The fallback replaces only an attribute that is not found; a value that is present goes on to
// the caller's conversion, whatever it is.
nb::object setting_or(nb::handle settings, const std::string& name, const auto& fallback) {
    return find_attribute(settings, name.c_str()).value_or(to_python(fallback));
}

// Zero and negative counts become 1, so a rule asks for at least one label.
std::int64_t as_count(nb::handle value) { return std::max<std::int64_t>(1, as_int(value)); }

Direction direction_for_key(std::string_view key) {
    if (const auto direction = named<Direction>(key)) return *direction;
    // A host key that names no Direction ends the reading with a KeyError instead of being
    // skipped.
    raise(PyExc_KeyError, key);
}

}  // namespace

PerDirection<std::int64_t> start_required_settings(nb::handle settings) {
    // The general count is the fallback for each direction without a field of its own: with a
    // general count of 5 such a direction gets 5, and with neither set it gets 3.
    const std::int64_t general = as_count(setting_or(settings, "command_confirm_start_labels", 3));
    return map_every<Direction>(
        [&](Direction direction) { return as_count(setting_or(settings, start_count_field(direction), general)); });
}

PerDirection<double> start_confidence_settings(nb::handle settings) {
    return map_every<Direction>([&](Direction direction) {
        return clamp_confidence(as_float(setting_or(settings, start_threshold_field(direction), 0.0)));
    });
}

std::map<std::pair<Direction, Direction>, std::int64_t> direction_required_settings(nb::handle settings) {
    const std::vector<std::string> keys = each(host_config("COMMAND_DIRECTION_KEYS"), as_text);
    std::map<std::pair<Direction, Direction>, std::int64_t> counts;
    for (const std::string& source : keys) {
        for (const std::string& target : keys) {
            // Only changes between different directions have a field, so three distinct keys give
            // six entries.
            if (source == target) continue;
            const std::pair change{direction_for_key(source), direction_for_key(target)};
            // These fields have no fallback: a missing one raises, unlike the start settings.
            counts[change] =
                as_count(settings.attr(fmt::format("command_confirm_{}_to_{}_labels", source, target).c_str()));
        }
    }
    return counts;
}

bool is_settings_record(nb::handle value) { return nb::isinstance(value, host_config("AppSettings")); }

nb::object copy_settings(nb::handle settings) { return call_method(import_module("copy"), "copy", settings); }

std::vector<std::string> live_mapping_setting_fields() {
    std::vector<std::string> fields;
    for (const ThresholdGroup group : every<ThresholdGroup>) {
        for (const char* item : {"energy_mode", "energy_min", "energy_max", "threshold_low", "threshold_high"}) {
            fields.push_back(fmt::format("{}_{}", name_of(group), item));
        }
    }
    for (const Direction direction : every<Direction>) {
        for (const char* level : {"low", "mid", "high"}) {
            fields.push_back(fmt::format("{}_strength_{}", name_of(direction), level));
        }
    }
    return fields;
}

nb::object merge_live_mapping_settings(nb::handle current, nb::handle update) {
    nb::object merged = copy_settings(current);
    for (const std::string& field : live_mapping_setting_fields()) {
        // Only the copy is written, so `current` keeps its values even when `update` lacks a field
        // and the merge throws halfway.
        nb::setattr(merged, field.c_str(), nb::getattr(update, field.c_str()));
    }
    return merged;
}

void update_rules(TransitionRules& rules, nb::handle settings) {
    rules.stop_required = as_count(settings.attr(interned(stop_count_field)));
    rules.start_required = start_required_settings(settings);
    rules.start_confidence_threshold = start_confidence_settings(settings);
    rules.direction_required = direction_required_settings(settings);
}

TransitionFilter make_filter(nb::handle settings, bool enabled) {
    TransitionRules rules;
    update_rules(rules, settings);
    return {std::move(rules), enabled};
}

void report_transition_settings(const nb::dict& information, nb::handle settings) {
    // Reads without a fallback, so a start field that the filter could do without must exist here.
    const auto report = [&](const std::string& field) { put(information, {{field, settings.attr(field.c_str())}}); };
    for (const Direction direction : every<Direction>) report(start_count_field(direction));
    for (const Direction direction : every<Direction>) report(start_threshold_field(direction));
    std::ranges::for_each(each(host_config("COMMAND_TRANSITION_FIELDS"), as_text), report);
    report(stop_count_field);
}

std::int64_t full_fidelity_ticks(nb::handle settings) {
    return as_int(setting_or(settings, "inference_backlog_full_fidelity_ticks", 8));
}

}  // namespace kivrel::python::worker
