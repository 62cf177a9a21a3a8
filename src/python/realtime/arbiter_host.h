// An output arbiter whose host is a Python object.
#pragma once

#include <memory>

#include "python/self.h"
#include "realtime/output/arbiter.h"

namespace kivrel::python {

/// Each is a callable or None.
struct ArbiterCallbacks {
    nb::handle event;
    nb::handle pipe_state;
    nb::handle status;
};

/// The state of a `RealtimeOutputArbiter`; needs the GIL. The callbacks live in the instance's attributes and the
/// thread knows the instance only weakly, so an arbiter that nobody can reach is collected, and its output stops.
class HostedArbiter {
public:
    HostedArbiter(nb::handle instance, ArbiterSettings settings, ArbiterOptions options, ArbiterCallbacks callbacks);
    HostedArbiter(const HostedArbiter&) = delete;
    HostedArbiter& operator=(const HostedArbiter&) = delete;
    ~HostedArbiter() { arbiter_->abandon(); }

    /// Needs no GIL, except to start.
    OutputArbiter& core() const { return *arbiter_; }

    bool submit_fast_mapping_window(nb::handle update, nb::handle metadata);

    /// The same object for the same snapshot: the worker asks with every point.
    nb::object record_of(const SnapshotPtr& snapshot);

private:
    bool wants_events_;
    std::shared_ptr<OutputArbiter> arbiter_;
    SnapshotPtr converted_;
    nb::object record_;
};

}  // namespace kivrel::python
