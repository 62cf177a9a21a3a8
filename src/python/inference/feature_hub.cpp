/*
 * Sorts models into groups by the key of their feature settings, so that a point becomes one row
 * for each group rather than for each model. The constructor fills groups_ and the index that
 * leads from a model to its group. After that, add_point prepares a point, pairs it with the
 * group's previous one and writes the resulting row to the group's ring. Once the hub is closed,
 * the next row written throws.
 */
#include "python/inference/feature_hub.h"

#include "python/inference/maps.h"

namespace kivrel::python {
namespace {

struct PreparedPoint {
    nb::object values;
    bool converted;
};

PreparedPoint prepare_point(nb::handle realtime_features, nb::handle point, bool legacy_acc_units) {
    // unpack throws ValueError unless the Python call gives exactly two items.
    const auto [values, converted] =
        unpack<2>(call_method(realtime_features, "prepare_realtime_point", point, legacy_acc_units));
    return {values, as_bool(converted)};
}

}  // namespace

FeatureGroupKey feature_group_key(nb::handle model) {
    // An entry that is missing, None or empty counts as no conversion.
    const nb::object conversion = true_entry_or(model, "acc_unit_conversion", nb::dict());
    const std::vector<std::string> names = each(entry_or(model, "feature_names", std::tuple{}), as_text);
    const auto text_of = [&](const char* key) { return as_text(entry_or(model, key, "")); };
    return {.mode = as_text(model["mode"]),
            .legacy_acc_units = as_bool(entry_or_none(conversion, "needed")),
            .channels = as_int(entry_or(model, "feature_channels", names.size())),
            .feature_names_fingerprint = feature_names_fingerprint(names),
            .feature_version = text_of("feature_version"),
            .euler_policy_version = text_of("euler_policy_version"),
            .horizontal_leveling_version = text_of("horizontal_leveling_version")};
}

FeatureHub::FeatureHub(std::span<const nb::object> information, nb::object realtime_features, bool shared)
    : realtime_features_(std::move(realtime_features)) {
    // The longest window must be known before the first ring is made, because the rings all get
    // the same capacity.
    std::int64_t capacity = 0;
    for (const nb::object& model : information) capacity = std::max(capacity, as_int(model["model_window_size"]));

    for (const nb::object& model : information) {
        const FeatureGroupKey key = feature_group_key(model);
        const std::string identifier = key.identifier();
        put(model, {{"feature_cache_group", identifier}});
        const auto known =
            std::ranges::find(groups_, identifier, [](const FeatureGroup& group) { return group.key.identifier(); });
        // For a new key, `known` is the end, so the index equals the size before the push and
        // names the group added next. Keys A, B, A give the indices 0, 1, 0.
        group_indices_.push_back(static_cast<std::size_t>(known - groups_.begin()));
        if (known == groups_.end()) groups_.push_back({key, FeatureRing({capacity, key.channels}, shared)});
    }
}

void FeatureHub::add_point(ModelTick tick, nb::handle point) {
    std::optional<PreparedPoint> in_g;
    std::optional<PreparedPoint> in_legacy_units;
    for (FeatureGroup& group : groups_) {
        // Preparation depends on the unit flag alone, so a point is prepared at most twice,
        // however many groups there are.
        std::optional<PreparedPoint>& prepared = group.key.legacy_acc_units ? in_legacy_units : in_g;
        if (!prepared) prepared = prepare_point(realtime_features_, point, group.key.legacy_acc_units);
        if (prepared->converted) ++group.conversion_count;

        // The caller may well reuse its array for the next point.
        const auto previous = std::exchange(group.previous_point, call_method(prepared->values, "copy"));
        // The point was stored before this check, so the first one after a start or reset still
        // serves as the start of the next step.
        if (!previous) continue;
        group.ring.write(tick, call_method(realtime_features_, "extract_realtime_point_features", *previous,
                                           prepared->values, group.key.mode));
    }
}

void FeatureHub::reset() {
    for (FeatureGroup& group : groups_) {
        // Otherwise the first row after a reset would describe a step from the old stream into the
        // new one.
        group.previous_point.reset();
        group.conversion_count = 0;
        group.ring.reset();
    }
}

void FeatureHub::close() {
    for (FeatureGroup& group : groups_) group.ring.close();
}

}  // namespace kivrel::python
