// The output arbiter of one session, and what comes back from it.
#pragma once

#include <string_view>

#include "python/realtime/worker/channel.h"
#include "realtime/inference/transition_filter.h"

namespace kivrel::python::worker {

/// Starts an arbiter and leaves it in the worker's channel. Its events become the worker's signals, but it does
/// not keep the worker alive.
void start_arbiter(const Worker& worker, std::string_view feature_mode);

/// Emits an event that the arbiter has published as a "mapping" result while the worker runs, and as a debug
/// record while the event or the worker asks for one. `metadata` is a copy, and is not changed; one that is not a
/// dict raises TypeError.
void on_arbiter_event(const Worker& worker, std::string_view event_type, nb::handle metadata, nb::handle snapshot);

/// The result entries of the arbiter's snapshots. Several points see each snapshot, and copying its entries costs
/// a fraction of making them.
class OutputFields {
public:
    /// Takes the latest snapshot, or an empty one while there is no arbiter.
    void refresh(const Channel& channel);

    /// The result gets its own copy of each nested map.
    void merge_into(const nb::dict& result) const;

private:
    nb::object snapshot_;
    nb::dict fields_;
    nb::dict nested_maps_;
};

/// A fresh prediction, after the filter.
struct Verdict {
    nb::handle raw_label;
    Command filtered;
    double confidence;
};

/// `metadata` is that of the point which gave the prediction.
void submit_direction(const Channel& channel, const Verdict& verdict, const nb::dict& metadata);

}  // namespace kivrel::python::worker
