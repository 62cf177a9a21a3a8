/*
 * Turns lists of path segments into PROPFIND, GET and PUT requests under one fixed HTTPS address,
 * and the answers into entries, bytes or a status. An operation first checks its segments, then
 * sends them through `request`, then accepts just the status codes that prove the outcome it
 * promises. The upload builds on `exists`, which builds on `stat`, so the three agree on what
 * counts as absent. `check_base_url` has to run before construction, as the constructor takes the
 * address unchecked.
 */
#include "presets/exchange/dav_client.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "presets/exchange/multistatus.h"
#include "support/text.h"

namespace kivrel {

// An answer may use another prefix than "d", since its reader matches elements by namespace and
// local name.
const std::string_view propfind_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\">\n"
    "  <d:prop>\n"
    "    <d:resourcetype/>\n"
    "    <d:getetag/>\n"
    "    <d:getcontentlength/>\n"
    "    <d:getlastmodified/>\n"
    "  </d:prop>\n"
    "</d:propfind>\n";

namespace {

constexpr const char* xml_content_type = "application/xml; charset=utf-8";

[[noreturn]] void refuse_base_url() { throw WebDavConfigurationError("WebDAV 地址必须使用固定 HTTPS 主机"); }

/// Host and port of an authority that has no user information, as the host's URL splitter reads them.
struct HostAndPort {
    std::string host;
    std::optional<std::string> port;
};

// Splits at the first colon, or after the closing bracket of an IPv6 literal: "[::1]:8443" gives
// "::1" and "8443". A colon with nothing after it counts as no port.
HostAndPort host_and_port(std::string_view authority) {
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // An unclosed bracket leaves the whole text as the host, which then has to fail the
        // comparison with the expected host.
        if (close == std::string_view::npos) return {std::string(authority), std::nullopt};
        const std::string_view after = authority.substr(close + 1);
        HostAndPort parts{std::string(authority.substr(1, close - 1)), std::nullopt};
        if (after.starts_with(':') && after.size() > 1) parts.port = std::string(after.substr(1));
        return parts;
    }
    const std::size_t colon = authority.find(':');
    HostAndPort parts{std::string(authority.substr(0, colon)), std::nullopt};
    if (colon != std::string_view::npos && colon + 1 < authority.size())
        parts.port = std::string(authority.substr(colon + 1));
    return parts;
}

/// From 0 to 65535, written in ASCII digits.
int port_number(const std::string& text) {
    int port = -1;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Each test catches what the others let through: "-1" parses but is not all digits, "70000"
    // fits an int but is no port, and a longer run of digits overflows. "0443" passes as 443.
    if (!is_ascii_digits(text) || fault != std::errc{} || end != text.data() + text.size() || port > 65535) {
        // Thrown and caught on the spot, because `throw_with_nested` attaches the exception being
        // handled at that moment.
        try {
            throw ValueError("Port could not be cast to integer value as " + quoted_text(text));
        } catch (const ValueError&) {
            std::throw_with_nested(WebDavConfigurationError("WebDAV 地址必须使用固定 HTTPS 主机"));
        }
    }
    return port;
}

// A segment has to stay exactly one level of the path: a slash would split it in two, and ".."
// would name the parent folder.
bool is_safe_segment(std::string_view segment) {
    return !segment.empty() && segment != "." && segment != ".." &&
           segment.find_first_of("/\\") == std::string_view::npos && !has_control_character(segment);
}

PathParts joined(PathParts first, const std::string& last) {
    first.push_back(last);
    return first;
}

// Gives equal numbers equal text, which the comparison of two lengths relies on: "007" becomes
// "7", and "-0" becomes "0".
std::string canonical_integer(bool negative, std::string_view digits) {
    // For "000" the search finds nothing, so the minimum falls on the last digit and one zero
    // stays. Needs at least one digit, as the size minus one would wrap around.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    digits.remove_prefix(first);
    return (negative && digits != "0" ? "-" : "") + std::string(digits);
}

}  // namespace

// Takes off one sign at most, so "+-5" fails the digit test. The number stays text, which keeps
// values beyond 64 bits.
std::optional<ContentLength> ContentLength::parse(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (!is_ascii_digits(text)) return std::nullopt;
    return ContentLength(canonical_integer(negative, text));
}

std::optional<std::int64_t> ContentLength::value() const {
    std::int64_t value = 0;
    const auto [end, fault] = std::from_chars(decimal_.data(), decimal_.data() + decimal_.size(), value);
    // The text is already a canonical integer, so overflow is the one failure left:
    // 9223372036854775808, one past the maximum, gives nothing.
    if (fault != std::errc{}) return std::nullopt;
    return value;
}

bool ContentLength::within(std::int64_t low, std::int64_t high) const {
    const std::optional<std::int64_t> length = value();
    // A length too large for 64 bits lies in no range, whatever the bounds.
    return length && *length >= low && *length <= high;
}

ServerAddress WebDavPresetClient::check_base_url(std::string_view base_url, std::string_view expected_host) {
    const UrlParts url = split_url(base_url);
    const std::string authority = url.authority.value_or("");
    // The "@" alone is enough, even with nothing before it.
    const bool has_user_information = authority.find('@') != std::string::npos;
    const std::size_t at = authority.rfind('@');
    const HostAndPort location = host_and_port(has_user_information ? authority.substr(at + 1) : authority);
    // Evaluated ahead of the other conditions, so a malformed port throws its nested error even
    // when the scheme or host is wrong too. No port and an explicit 443 are both accepted.
    const bool other_port = location.port && port_number(*location.port) != 443;
    // Only the URL's side is case-folded, so `expected_host` has to arrive folded. A bare "?" or
    // "#" with nothing after it passes as absent.
    if (casefold(url.scheme) != "https" || casefold(location.host) != expected_host || other_port ||
        has_user_information || !url.query.value_or("").empty() || !url.fragment.value_or("").empty()) {
        refuse_base_url();
    }
    // `url` puts a slash before each segment, so one kept here would double it: "/dav//" is stored
    // as "/dav".
    std::string path = url.path;
    while (path.ends_with('/')) path.pop_back();
    return {.origin = origin_of(url), .base_url = url.scheme + "://" + authority + path};
}

WebDavPresetClient::WebDavPresetClient(ControllerPresetNetworkConfig config, const ServerAddress& address,
                                       std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), address_(address), transport_(std::move(transport)) {}

PathParts WebDavPresetClient::preset_root() const { return joined(config_.shared_root, config_.preset_directory); }

PathParts WebDavPresetClient::submission_root() const {
    return joined(config_.shared_root, config_.submission_directory);
}

// Hands the checked list back, so that callers go on with the copy that was judged. Refusing an
// empty list keeps the operations that call it off the base URL itself.
PathParts WebDavPresetClient::validate_parts(PathParts path_parts) {
    if (path_parts.empty()) throw WebDavConfigurationError("WebDAV 路径不能为空");
    if (!std::ranges::all_of(path_parts, is_safe_segment)) throw WebDavConfigurationError("WebDAV 路径段无效");
    return path_parts;
}

std::string WebDavPresetClient::url(const PathParts& path_parts) const {
    std::string url = address_.base_url;
    for (const std::string& segment : path_parts) url += "/" + percent_encode(segment);
    // With a base path of "/dav", the segments "a" and "b" end in "/dav/a/b", and no segments in
    // "/dav/".
    if (path_parts.empty()) url += '/';
    return url;
}

std::vector<WebDavEntry> WebDavPresetClient::parse_multistatus(std::string_view raw, const PathParts& requested_parts,
                                                               bool children_only) const {
    const std::vector<MultistatusResponse> responses = read_multistatus(raw);
    // The requested path takes the same route as each href, split and then passed through
    // `listing_path`, so the two compare equal however the server escapes characters or ends a
    // folder's path.
    const ListingScope scope{
        .origin = address_.origin,
        .requested_path = listing_path(split_url(url(requested_parts)).path),
        .requested_parts = requested_parts,
        .children_only = children_only,
    };
    return multistatus_entries(responses, scope);
}

std::vector<WebDavEntry> WebDavPresetClient::list_directory(const PathParts& path_parts) {
    const PathParts parts = validate_parts(path_parts);
    // Depth 1 covers the folder and its direct children; `children_only` then drops the folder's
    // own entry.
    const WebDavResponse response = request(
        "PROPFIND", parts, {.data = propfind_body, .headers = {{"Depth", "1"}, {"Content-Type", xml_content_type}}});
    // Only 207 Multi-Status carries the XML that the parser expects; another success code is
    // refused before its body is read.
    if (response.status != 207) {
        throw WebDavError("WebDAV 列目录返回异常状态: " + std::to_string(response.status));
    }
    return parse_multistatus(response.data, parts, /*children_only=*/true);
}

WebDavEntry WebDavPresetClient::stat(const PathParts& path_parts) {
    const PathParts parts = validate_parts(path_parts);
    // Depth 0 asks about the resource alone, without its children.
    const WebDavResponse response = request(
        "PROPFIND", parts, {.data = propfind_body, .headers = {{"Depth", "0"}, {"Content-Type", xml_content_type}}});
    if (response.status != 207) {
        throw WebDavError("WebDAV 读取元数据返回异常状态: " + std::to_string(response.status));
    }
    std::vector<WebDavEntry> entries = parse_multistatus(response.data, parts, /*children_only=*/false);
    // A 207 can still yield no entry, when its responses lack an href or any property set. That
    // counts as absent, like a 404.
    if (entries.empty()) throw WebDavNotFoundError("WebDAV 对象不存在");
    return std::move(entries.front());
}

bool WebDavPresetClient::exists(const PathParts& path_parts) {
    // Only "not found" becomes false. A refused permission or a broken connection must pass
    // through, or `put_if_absent` would take it for a free name.
    try {
        stat(path_parts);
        return true;
    } catch (const WebDavNotFoundError&) {
        return false;
    }
}

Bytes WebDavPresetClient::get_bytes(const PathParts& path_parts, std::optional<std::int64_t> maximum_bytes) {
    const PathParts parts = validate_parts(path_parts);
    WebDavResponse response = request("GET", parts);
    // Also refuses 206, whose body is only a part of the file.
    if (response.status != 200) throw WebDavError("WebDAV 下载返回异常状态: " + std::to_string(response.status));
    const std::int64_t limit =
        maximum_bytes && *maximum_bytes != 0 ? *maximum_bytes : config_.maximum_binding_bytes.bytes;
    // Compares unsigned with signed by value, so a negative limit refuses even an empty body. A
    // body of exactly the limit passes.
    if (std::cmp_greater(response.data.octets.size(), limit)) {
        throw WebDavError("WebDAV 下载内容超过允许大小");
    }
    // A member of a local is not moved implicitly, so without the move the whole body would be
    // copied.
    return std::move(response.data);
}

WebDavPutResult WebDavPresetClient::put_if_absent(const PathParts& path_parts, std::string_view content,
                                                  std::string_view content_type) {
    const PathParts parts = validate_parts(path_parts);
    // Spares an upload that is bound to be refused, but cannot settle the matter: another client
    // may create the file right after this check.
    if (exists(parts)) throw WebDavConflictError("WebDAV 目标文件已存在");
    // "If-None-Match: *" makes the server itself refuse to overwrite, which closes the gap after
    // the check above. A file created in between is answered with 412, a conflict.
    const WebDavResponse response =
        request("PUT", parts,
                {.data = content,
                 .headers = {{"If-None-Match", "*"}, {"Content-Type", std::string(content_type)}},
                 .uncertain_on_transport_error = true});
    // 202 is left out on purpose of the protocol: it means accepted, not yet stored.
    if (response.status != 200 && response.status != 201 && response.status != 204) {
        throw WebDavError("WebDAV 上传返回异常状态: " + std::to_string(response.status));
    }
    return {.status = response.status};
}

}  // namespace kivrel
