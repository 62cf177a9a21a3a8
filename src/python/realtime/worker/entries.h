// Editing the metadata and result maps, which the worker owns.
#pragma once

#include <optional>

#include "python/inference/maps.h"

namespace kivrel::python::worker {

/// A new map with the entries of a caller's `metadata`. None counts as empty; what is not a map raises TypeError.
nb::dict copy_metadata(nb::handle metadata);

/// `map.update(entries)`
void merge(const nb::dict& map, nb::handle entries);

/// `map.pop(key, None)`
inline nb::object take_entry(const nb::dict& map, const char* key) { return call_method(map, "pop", key, nb::none()); }

inline bool entry_is_true(const nb::dict& map, const char* key) { return as_bool(entry_or_none(map, key)); }

}  // namespace kivrel::python::worker
