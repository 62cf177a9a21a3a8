// The system's only client of the preset server: WebDAV over HTTPS, bound to one origin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presets/exchange/errors.h"
#include "presets/exchange/settings.h"
#include "presets/exchange/transport.h"
#include "presets/exchange/url.h"
#include "support/bytes.h"

namespace kivrel {

/// Segments below the base URL, outermost first, without percent escapes.
using PathParts = std::vector<std::string>;

inline constexpr std::string_view dav_namespace = "DAV:";
/// Asks for the four properties that an entry is made of.
extern const std::string_view propfind_body;

inline constexpr std::string_view default_upload_content_type = "application/json";

/// A content length as the server wrote it, which may be negative or beyond 64 bits.
class ContentLength {
public:
    /// A base-10 integer with an optional sign, else nothing.
    static std::optional<ContentLength> parse(std::string_view text);

    /// Optional "-" and digits, without leading zeros.
    const std::string& decimal() const { return decimal_; }
    /// Nothing when it does not fit.
    std::optional<std::int64_t> value() const;
    /// Whether it lies from `low` to `high`, both included.
    bool within(std::int64_t low, std::int64_t high) const;

    bool operator==(const ContentLength&) const = default;

private:
    explicit ContentLength(std::string decimal) : decimal_(std::move(decimal)) {}
    std::string decimal_;
};

/// One resource of a listing.
struct WebDavEntry {
    /// A single segment without percent escapes.
    std::string name;
    /// As the operations take them.
    PathParts path_parts;
    bool is_collection = false;
    /// Nothing when the answer gives none, or none that is an integer.
    std::optional<ContentLength> size;
    /// As the server gave it, quotes kept; empty when absent.
    std::string etag;
    /// As the server gave it, not parsed; empty when absent.
    std::string last_modified;

    bool operator==(const WebDavEntry&) const = default;
};

struct WebDavPutResult {
    /// 200, 201 or 204.
    int status = 0;

    bool operator==(const WebDavPutResult&) const = default;
};

/// One completed exchange, status from 200 to 299.
struct WebDavResponse {
    int status = 0;
    Bytes data;
    /// By the name as the server spelled it; of a name that came twice, the last value, at the first place.
    HttpHeaders headers;
};

/// The operations of the preset server that the exchange uses. `WebDavPresetClient` is the real one; a host may
/// bring its own. Each throws the WebDavError family, and runs on the calling thread.
class WebDavOperations {
public:
    virtual ~WebDavOperations() = default;

    /// The folder of the published presets: the shared root, then the preset folder.
    virtual PathParts preset_root() const = 0;
    /// The folder that receives submissions: the shared root, then the submission folder.
    virtual PathParts submission_root() const = 0;

    /// The folder's direct children, in the answer's order.
    virtual std::vector<WebDavEntry> list_directory(const PathParts& path_parts) = 0;
    /// The resource itself; WebDavNotFoundError when the server has none.
    virtual WebDavEntry stat(const PathParts& path_parts) = 0;
    /// `stat`, with WebDavNotFoundError as false; every other error passes.
    virtual bool exists(const PathParts& path_parts) = 0;
    /// The body of a GET. A limit of nothing or zero is the configured `maximum_binding_bytes`.
    virtual Bytes get_bytes(const PathParts& path_parts, std::optional<std::int64_t> maximum_bytes) = 0;
    /// Stores `content` only if nothing is there yet: WebDavConflictError if something is, and
    /// WebDavUncertainResultError when the upload's answer was lost.
    virtual WebDavPutResult put_if_absent(const PathParts& path_parts, std::string_view content,
                                          std::string_view content_type) = 0;
};

struct WebDavRequestOptions {
    std::optional<std::string_view> data;
    /// Over the defaults, names compared without regard to case.
    HttpHeaders headers;
    /// A transport failure is WebDavUncertainResultError rather than a plain one.
    bool uncertain_on_transport_error = false;
};

class WebDavPresetClient final : public WebDavOperations {
public:
    /// `address` is what `check_base_url` made of `config.base_url`. `transport` carries the same-origin redirect
    /// rule, or whatever rule its maker chose.
    WebDavPresetClient(ControllerPresetNetworkConfig config, const ServerAddress& address,
                       std::shared_ptr<HttpTransport> transport);

    /// The parts of the base URL, or WebDavConfigurationError "WebDAV 地址必须使用固定 HTTPS 主机" unless it is an
    /// https URL of `expected_host`, without a port other than 443, user information, query or fragment. A port
    /// that is no number from 0 to 65535 nests the ValueError that says so.
    static ServerAddress check_base_url(std::string_view base_url, std::string_view expected_host);

    const ControllerPresetNetworkConfig& config() const { return config_; }
    const ServerAddress& address() const { return address_; }
    const std::shared_ptr<HttpTransport>& transport() const { return transport_; }

    PathParts preset_root() const override;
    PathParts submission_root() const override;
    std::vector<WebDavEntry> list_directory(const PathParts& path_parts) override;
    WebDavEntry stat(const PathParts& path_parts) override;
    bool exists(const PathParts& path_parts) override;
    Bytes get_bytes(const PathParts& path_parts, std::optional<std::int64_t> maximum_bytes) override;
    WebDavPutResult put_if_absent(const PathParts& path_parts, std::string_view content,
                                  std::string_view content_type) override;

    /// The segments, checked: WebDavConfigurationError for none, or for one that is empty, "." or "..", or holds
    /// "/", "\" or a control character.
    static PathParts validate_parts(PathParts path_parts);
    /// The base URL, then each segment percent-encoded. Checks nothing.
    std::string url(const PathParts& path_parts) const;
    /// One authenticated request, every failure in the WebDavError family.
    WebDavResponse request(std::string_view method, const PathParts& path_parts,
                           const WebDavRequestOptions& options = {}) const;
    /// The entries of a 207 answer: only the direct children, or only the object itself.
    std::vector<WebDavEntry> parse_multistatus(std::string_view raw, const PathParts& requested_parts,
                                               bool children_only) const;

private:
    ControllerPresetNetworkConfig config_;
    ServerAddress address_;
    std::shared_ptr<HttpTransport> transport_;
};

}  // namespace kivrel
