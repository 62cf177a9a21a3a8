// The one HTTPS exchange that the preset server's client needs, behind an interface that a test can replace.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace kivrel {

/// Name and value, in the order sent or received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string url;
    /// Nothing sends no body.
    std::optional<std::string> body;
    HttpHeaders headers;
    /// For the connection attempt and for each wait for data, not for the whole exchange.
    std::chrono::duration<double> timeout;
};

/// An answer with a status from 200 to 299.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    /// At most the read limit that was asked for: a longer body is cut there, and the rest is never read.
    std::string body;
};

/// The final answer had a status outside 200 to 299. A transport may nest the failure that it met.
class HttpStatusFailure : public Error {
public:
    explicit HttpStatusFailure(int status) : Error("HTTP " + std::to_string(status)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

/// No complete answer: a time-out, a refused or broken connection, a TLS failure, a body cut short. The request
/// may or may not have reached the server. A transport may nest the failure that it met.
class TransportFailure : public Error {
public:
    using Error::Error;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    /// Sends the request on a connection of its own and reads the body up to its end or `read_limit` bytes,
    /// whichever comes first; the connection is closed on return. Throws HttpStatusFailure or TransportFailure;
    /// anything else that it throws, such as a redirect policy's refusal, reaches the client's caller unchanged.
    virtual HttpResponse exchange(const HttpRequest& request, std::size_t read_limit) = 0;
};

}  // namespace kivrel
