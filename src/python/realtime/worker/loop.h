// The worker's loop: points go through the predictor and the transition filter to the arbiter.
#pragma once

#include "python/realtime/worker/channel.h"
#include "python/realtime/worker/predictor.h"
#include "support/errors.h"

namespace kivrel::python::worker {

/// Settings could not be applied, or the filter could not take a prediction.
class MappingFailure : public Error {
public:
    using Error::Error;
};

/// Emits the debug record of a fed point when the point's own metadata asks for one. Raises TypeError unless
/// `metadata` and `result` are dicts and `point` a list; changes neither.
void emit_debug_record(const Worker& worker, nb::handle metadata, nb::handle point, nb::handle result);

/// Serves the intake until the worker is asked to stop. Throws whatever the session cannot survive.
void serve(const Worker& worker, Predictor& predictor);

}  // namespace kivrel::python::worker
