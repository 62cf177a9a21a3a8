// The model process itself.
#pragma once

#include "python/call.h"

namespace kivrel::python {

/// Loads the models and answers the requests on `connection` until it is told to stop. Any failure is reported on
/// the pipe, once, and ends the service too.
void serve_models(nb::object connection, nb::handle settings, nb::handle checkpoints, std::int64_t num_threads,
                  std::int64_t interop_threads);

}  // namespace kivrel::python
