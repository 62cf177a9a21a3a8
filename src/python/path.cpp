#include "python/path.h"

#include "python/call.h"

namespace kivrel::python {

// The interpreter's file-system encoding is UTF-8 with the escapes that path_from and path_text pass through.

nb::object path_string(const Path& path) {
    const std::string text = path_text(path);
    return checked(PyUnicode_DecodeFSDefaultAndSize(text.data(), std::ssize(text)));
}

nb::object Convert<Path>::to_python(const Path& path) {
    return call_method(import_module("pathlib"), "Path", path_string(path));
}

Path Convert<Path>::from_python(nb::handle object) {
    const auto bytes = nb::borrow<nb::bytes>(call_method(import_module("os"), "fsencode", object));
    return path_from({bytes.c_str(), bytes.size()});
}

}  // namespace kivrel::python
