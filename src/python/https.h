// HTTPS through the interpreter's urllib, which brings the system's certificates and proxy settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kivrel::python {

/// The body of the final answer, after redirects. Nothing if the network or the server fails, or the status is not
/// 2xx. Takes the GIL itself, and urllib gives it up while it waits.
std::optional<std::string> https_get(const std::string& url, std::chrono::seconds timeout);

}  // namespace kivrel::python
