// HTTPS through the interpreter's urllib, which brings the system's certificates and proxy settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "presets/exchange/transport.h"
#include "presets/exchange/url.h"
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

/// The arguments of `redirect_request`, urllib's hook for a redirect that it may follow; `answer` is the redirect.
struct RedirectHook {
    nb::handle handler;
    nb::handle request;
    nb::handle answer;
    nb::handle code;
    nb::handle message;
    nb::handle headers;
    /// Absolute.
    nb::handle new_url;
};

/// For an opener bound to `origin`: the follow-up request by urllib's standard rule, or the HTTPError by which that
/// rule declines to follow (a PROPFIND's or a PUT's), or WebDavError "WebDAV 拒绝跨主机重定向" when the new URL
/// lies on another origin. A redirect's body is never read: urllib would read all of it before it follows, which
/// no read limit bounds and which need never end, so the answer is closed once the follow-up is built.
nb::object follow_within_origin(const Origin& origin, const RedirectHook& hook);

}  // namespace kivrel::python
