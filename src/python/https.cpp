#include "python/https.h"

#include "python/call.h"
#include "python/json.h"

namespace kivrel::python {

std::optional<std::string> https_get(const std::string& url, std::chrono::seconds timeout) {
    const WithGil gil;
    const nb::object urlopen = import_module("urllib.request").attr("urlopen");
    // An answer that is garbled or cut short raises this, which is no OSError.
    const nb::object protocol_error = import_module("http.client").attr("HTTPException");
    try {
        const nb::object answer = call(urlopen, url, keyword("timeout", timeout));
        return from_python<Bytes>(call_method(answer, "read")).octets;  // Reading to the end closes the connection.
    } catch (const nb::python_error& error) {
        if (error.matches(PyExc_OSError) || error.matches(PyExc_ValueError) || error.matches(protocol_error)) {
            return std::nullopt;
        }
        throw;
    }
}

}  // namespace kivrel::python
