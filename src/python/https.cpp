#include "python/https.h"

#include <algorithm>

#include "presets/exchange/errors.h"
#include "python/call.h"
#include "python/json.h"

namespace kivrel::python {
namespace {

/// A garbled or cut answer raises this, which is no OSError.
nb::object protocol_error() { return import_module("http.client").attr("HTTPException"); }

/// A body cut short by the server or the network raises this.
nb::object incomplete_read() { return import_module("http.client").attr("IncompleteRead"); }

nb::object make_request(const HttpRequest& request) {
    const nb::dict headers;
    for (const auto& [name, value] : request.headers) put(headers, {{name, value}});
    const nb::object body = request.body ? to_python(Bytes{*request.body}) : nb::none();
    return call(import_module("urllib.request").attr("Request"), request.url, keyword("data", body),
                keyword("headers", headers), keyword("method", request.method));
}

/// Of an answer that is done with: a failure to close it changes nothing for the caller.
void close_quietly(nb::handle answer) {
    try {
        call_method(answer, "close");
    } catch (const nb::python_error&) {
        // Nothing more is read from it either way.
    }
}

/// Which failures of urllib are the transport's, and which are an HTTP status. Must run inside the handler of
/// `error`, which the thrown failure nests; any other error passes on unchanged.
[[noreturn]] void map_failure(const nb::python_error& error) {
    if (error.matches(import_module("urllib.error").attr("HTTPError"))) {
        const nb::handle answer = error.value();
        const int status = from_python<int>(answer.attr("code"));
        close_quietly(answer);  // Its body is never read, and its connection must not outlive the call.
        std::throw_with_nested(HttpStatusFailure(status));
    }
    if (error.matches(PyExc_OSError) || error.matches(incomplete_read())) {
        std::throw_with_nested(TransportFailure(as_text(error.value())));
    }
    throw;
}

/// Reads until the end of the body or `limit` bytes. A body that ends before the length that the answer declared
/// was cut short: that is a failed transfer, never a download.
std::string read_body(nb::handle answer, std::size_t limit) {
    // A read makes room for all that it asks for at once, so a generous limit is read a mebibyte at a time.
    constexpr std::size_t piece_size = std::size_t{1} << 20;
    std::string body;
    while (body.size() < limit) {
        const Bytes piece = from_python<Bytes>(call_method(answer, "read", std::min(limit - body.size(), piece_size)));
        if (piece.octets.empty()) break;
        body += piece.octets;
    }
    const std::optional<nb::object> declared = find_attribute(answer, "length");
    if (body.size() < limit && declared && PyLong_Check(declared->ptr()) && as_int(*declared) > 0) {
        throw TransportFailure("the body ended before its declared length");
    }
    return body;
}

HttpHeaders headers_of(nb::handle answer) {
    HttpHeaders headers;
    const nb::object fields = answer.attr("headers");
    for (const nb::handle field : nb::iter(call_method(fields, "items"))) {
        headers.emplace_back(as_text(field[0]), as_text(field[1]));
    }
    return headers;
}

int status_of(nb::handle answer) {
    const std::optional<nb::object> status = find_attribute(answer, "status");
    return from_python<int>(status && !status->is_none() ? *status : call_method(answer, "getcode"));
}

HttpResponse read_answer(nb::handle answer, std::size_t read_limit) {
    HttpResponse response{.status = status_of(answer)};
    // An opener without urllib's error handling hands back what urllib would have raised.
    if (response.status < 200 || response.status > 299) throw HttpStatusFailure(response.status);
    response.headers = headers_of(answer);
    try {
        response.body = read_body(answer, read_limit);
    } catch (const nb::python_error& error) {
        map_failure(error);
    }
    return response;
}

}  // namespace

std::optional<std::string> https_get(const std::string& url, std::chrono::seconds timeout) {
    const WithGil gil;
    const nb::object urlopen = import_module("urllib.request").attr("urlopen");
    try {
        const nb::object answer = call(urlopen, url, keyword("timeout", timeout));
        return from_python<Bytes>(call_method(answer, "read")).octets;  // Reading to the end closes the connection.
    } catch (const nb::python_error& error) {
        if (error.matches(PyExc_OSError) || error.matches(PyExc_ValueError) || error.matches(protocol_error())) {
            return std::nullopt;
        }
        throw;
    }
}

HttpResponse OpenerTransport::exchange(const HttpRequest& request, std::size_t read_limit) {
    const WithGil gil;
    nb::object answer;
    try {
        answer = call_method(opener_.get(), "open", make_request(request), keyword("timeout", request.timeout.count()));
    } catch (const nb::python_error& error) {
        map_failure(error);
    }
    struct Closer {
        nb::handle answer;
        ~Closer() { close_quietly(answer); }
    } closer{answer};
    return read_answer(answer, read_limit);
}

nb::object follow_within_origin(const Origin& origin, const RedirectHook& hook) {
    if (origin_of(split_url(as_text(hook.new_url))) != origin) {
        close_quietly(hook.answer);
        throw WebDavError("WebDAV 拒绝跨主机重定向");
    }
    const nb::object standard = import_module("urllib.request").attr("HTTPRedirectHandler").attr("redirect_request");
    nb::object follow_up =
        call(standard, hook.handler, hook.request, hook.answer, hook.code, hook.message, hook.headers, hook.new_url);
    // urllib reads the rest of the answer before it sends the follow-up, and a closed answer has nothing left.
    close_quietly(hook.answer);
    return follow_up;
}

}  // namespace kivrel::python
