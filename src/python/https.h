// HTTPS through the interpreter's urllib, which brings the system's certificates and proxy settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "presets/exchange/transport.h"
#include "python/gil.h"

namespace kivrel::python {

/// The body of the final answer, after redirects. Nothing if the network or the server fails, or the status is not
/// 2xx. Takes the GIL itself, and urllib gives it up while it waits.
std::optional<std::string> https_get(const std::string& url, std::chrono::seconds timeout);

/// Sends each request through `opener.open(request, timeout=...)`, as urllib's openers take them, so that their
/// redirect, proxy and certificate handling applies. Takes the GIL for each step, and urllib gives it up while it
/// waits. Every failure that it maps keeps Python's own error nested.
class OpenerTransport final : public HttpTransport {
public:
    /// To be made with the GIL; may be used and dropped on any thread.
    explicit OpenerTransport(nb::handle opener) : opener_(opener) {}

    HttpResponse exchange(const HttpRequest& request, std::size_t read_limit) override;

    nb::handle opener() const { return opener_.get(); }

private:
    SharedObject opener_;
};

}  // namespace kivrel::python
