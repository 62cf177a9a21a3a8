// The model process itself.
#pragma once

#include "python/call.h"
#include "realtime/inference/models.h"

namespace kivrel::python {

/// Runs one model of the process on its group's window that ends at `tick`, read from `ring_arrays`, which maps each
/// group to its (features, ticks, capacity). Returns (index, prediction, milliseconds).
nb::object predict_shared_model(std::int64_t index, nb::handle predictor, nb::handle meta, nb::handle ring_arrays,
                                ModelTick tick, std::int64_t conversion_count);

/// Runs each requested (index, conversion count) on a thread of `executor`, and returns their results in the order of
/// the requests. A failure cancels the requests that have not started, and then passes on.
nb::list run_parallel_model_requests(nb::handle executor, nb::handle requests, nb::handle predictors,
                                     nb::handle model_meta, nb::handle ring_arrays, ModelTick tick);

/// Hides every GPU from the models, through `os.environ` so that Python's copy of the environment changes along with
/// the process's. Only the model process, which runs nothing else, may do so.
void force_realtime_cpu_environment();

/// Loads the models and answers the requests on `connection` until it is told to stop. Any failure is reported on
/// the pipe, once, and ends the service too.
void serve_models(nb::object connection, nb::handle settings, nb::handle checkpoints, std::int64_t num_threads,
                  std::int64_t interop_threads);

}  // namespace kivrel::python
