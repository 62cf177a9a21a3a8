// URLs by RFC 3986, with UTF-8 for what is percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivrel {

/// What a URL reference splits into. The scheme comes out in lower case, the rest as written.
struct UrlParts {
    std::string scheme;
    /// Nothing when there is no "//".
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

UrlParts split_url(std::string_view reference);

/// Scheme and authority, both case-folded: what two URLs must share to be of one origin. A port is compared as
/// written, so "host" and "host:443" differ.
struct Origin {
    std::string scheme;
    std::string authority;

    bool operator==(const Origin&) const = default;
};

Origin origin_of(const UrlParts& url);

/// The checked base URL of a server.
struct ServerAddress {
    Origin origin;
    /// Scheme and authority as written, the path without trailing "/", no query and no fragment.
    std::string base_url;
};

/// Every byte outside ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

/// Escapes undone; bytes that are not UTF-8 become U+FFFD. "%00" gives a NUL.
std::string percent_decode(std::string_view text);

}  // namespace kivrel
