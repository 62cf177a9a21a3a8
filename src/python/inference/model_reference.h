// What `app.model_refs` does with a reference to a checkpoint file.
#pragma once

#include "python/call.h"

namespace kivrel::python {

/// `PlaintextModelReference`, a dataclass of one path. Unlike our other records it is not frozen, as it keeps the
/// checkpoint that it has read, which its printed form and its comparisons leave out.
nb::object make_model_reference_class();

/// The host's `resolve_app_path`, as a `pathlib.Path`: the host may give any path-like value, a text included.
nb::object resolve_host_path(nb::handle stored);

/// `str(value)`, left with Python because a file's name need not be valid UTF-8.
nb::object python_text(nb::handle value);

bool is_model_reference(nb::handle value);

/// A reference is returned itself, so that its cache goes with it. Anything else is taken as a stored path.
nb::object resolve_model_reference(nb::handle value);

/// Throws FileNotFoundError, naming the reference, unless its file is there.
void require_checkpoint_file(nb::handle reference);

/// False as well when the value cannot be resolved.
bool model_reference_exists(nb::handle value);

/// Reads the file once, rebuilding nothing but tensors and plain data: a checkpoint must not be able to run code.
nb::object load_checkpoint(nb::handle reference, nb::handle map_location);

}  // namespace kivrel::python
