// JSON values and bytes across the boundary.
#pragma once

#include "python/convert.h"
#include "support/bytes.h"
#include "support/json.h"

namespace kivrel::python {

/// What `json.loads` gives and `json.dumps` takes; a key that is no text comes in as `json.dumps` writes it (None
/// as "null"). Any other type is a TypeError, and a value that nests too deeply or holds itself a ValueError.
template <>
struct Convert<Json> {
    static nb::object to_python(const Json& value);
    static Json from_python(nb::handle object);
};

enum class KeyOrder { kept, sorted };

/// A value as `json.dumps(value, sort_keys=True, allow_nan=False)` takes it: the members of each object in the
/// order of Python's `<` on their keys (9 before 10), with its errors for keys, their order and numbers that are not
/// finite, in the same order (a value of no JSON type, or one nested beyond 256 levels, has this module's text). Write
/// it with `canonical_json_bytes_in_order`.
struct SortedJson {
    Json value;
};

template <>
struct Convert<SortedJson> {
    static SortedJson from_python(nb::handle object);
};

template <>
struct Convert<JsonObject> {
    static nb::object to_python(const JsonObject& members);
    static JsonObject from_python(nb::handle object);
};

template <>
struct Convert<Bytes> {
    static nb::object to_python(const Bytes& bytes);
    static Bytes from_python(nb::handle object);
};

}  // namespace kivrel::python
