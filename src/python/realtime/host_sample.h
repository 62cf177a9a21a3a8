// A host's sample object as the timing engine sees it.
#pragma once

#include "python/gil.h"
#include "realtime/timing/sample.h"

namespace kivrel::python {

/// Only keeps the two objects; the engine reads them when it needs to, from any thread.
SamplePtr host_sample(nb::handle side, nb::handle sample);

}  // namespace kivrel::python
