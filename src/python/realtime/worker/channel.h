// What the host's threads share with the worker's thread.
#pragma once

#include "python/self.h"
#include "realtime/inference/intake.h"

namespace kivrel::python::worker {

/// The worker's own copy of a point.
struct PointPayload {
    nb::object values;
    nb::dict metadata;
};

using HostIntake = Intake<PointPayload, nb::object>;

/// The state of an InferenceWorker. Used with the GIL, which guards all but the intake; any call into Python may
/// let another thread in, so `arbiter` is copied before it is used.
struct Channel {
    void submit_inference_point(nb::handle point, nb::handle metadata);
    void submit_fast_mapping_window(nb::handle update, nb::handle metadata);

    /// These three return whether a session was there to take the change.
    bool update_runtime_settings(nb::handle settings);
    bool update_live_mapping_settings(nb::handle settings);
    bool update_homepage_position(double position);

    void set_homepage_position(double position);
    /// Ends the session, once its thread comes to it, and stops its arbiter at once.
    void request_stop();
    /// Ends the session, once its thread comes to it, without waiting for anything.
    void ask_to_stop();

    /// Does nothing while there is no arbiter.
    void tell_arbiter(const char* method, const auto&... arguments) const {
        if (const nb::object target = arbiter; target.is_valid()) call_method(target, method, arguments...);
    }

    /// If its `stop` fails the arbiter stays, for the next caller to try.
    void stop_arbiter();

    HostIntake intake;
    bool running = false;
    /// Follows the last submission that said anything about it.
    bool debug_logging_enabled = false;
    double homepage_position = 0.5;
    /// Set only once it has started, so that no stop can come before the start.
    nb::object arbiter;
};

using Worker = Self<Channel>;

/// The stream that a point belongs to.
std::int64_t stream_epoch(const nb::dict& metadata);

}  // namespace kivrel::python::worker
