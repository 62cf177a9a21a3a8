// One authenticated exchange with the preset server, and how its failures reach the caller.
#include <algorithm>
#include <exception>

#include "presets/exchange/dav_client.h"
#include "support/text.h"

namespace kivrel {
namespace {

// The floor under the response limit that request computes, so that small configured upload limits
// do not also shrink what any other answer may hold.
constexpr std::int64_t minimum_read_limit = 2'097'152;
constexpr const char* user_agent = "Kivrel/5.6 controller-preset-client";

/// Padded standard Base64.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        // A short last group is filled up with zero bytes, so that the bits sit at the same shifts
        // whatever the count. The single byte "M" gives 0x4D0000.
        std::uint32_t group = 0;
        for (std::size_t index = 0; index < 3; ++index) {
            const auto byte = index < count ? static_cast<unsigned char>(bytes[at + index]) : 0U;
            group = (group << 8) | byte;
        }
        for (std::size_t index = 0; index < 4; ++index) {
            // A group of count bytes yields count + 1 letters, and the rest is padding: "M"
            // becomes "TQ==", while three bytes become four letters without "=".
            encoded += index <= count ? alphabet[(group >> (18 - 6 * index)) & 0x3F] : '=';
        }
    }
    return encoded;
}

bool same_header_name(std::string_view left, std::string_view right) { return lower(left) == lower(right); }

/// The caller's headers replace the defaults of the same name, whatever their case.
HttpHeaders merged_headers(HttpHeaders headers, const HttpHeaders& given) {
    for (const auto& [name, value] : given) {
        // The entry is replaced in place because appending would send the header twice. A caller's
        // "accept" takes over the slot of "Accept" and brings its own spelling with it.
        const auto same =
            std::ranges::find_if(headers, [&](const auto& header) { return same_header_name(header.first, name); });
        if (same == headers.end()) {
            headers.emplace_back(name, value);
        } else {
            *same = {name, value};
        }
    }
    return headers;
}

/// A name that came twice keeps its first place and its last value.
HttpHeaders last_of_each(const HttpHeaders& received) {
    HttpHeaders headers;
    for (const auto& [name, value] : received) {
        // Unlike in merged_headers, the names are compared with their case, so two spellings of
        // one name stay two entries.
        const auto same = std::ranges::find(headers, name, &HttpHeaders::value_type::first);
        if (same == headers.end()) {
            headers.emplace_back(name, value);
        } else {
            same->second = value;
        }
    }
    return headers;
}

// Call this only while an exception is being handled, since throw_with_nested attaches that one as
// the cause. The types steer the upload: upload_prepared_submission takes a conflict as a name
// already in use, and confirm_uncertain_upload takes a missing object as nothing stored.
[[noreturn]] void raise_for_status(int status) {
    if (status == 403) std::throw_with_nested(WebDavPermissionError("WebDAV 目录没有所需权限"));
    if (status == 404) std::throw_with_nested(WebDavNotFoundError("WebDAV 对象不存在"));
    if (status == 409 || status == 412) std::throw_with_nested(WebDavConflictError("WebDAV 目标冲突"));
    std::throw_with_nested(WebDavError("WebDAV 请求失败，HTTP " + std::to_string(status)));
}

}  // namespace

WebDavResponse WebDavPresetClient::request(std::string_view method, const PathParts& path_parts,
                                           const WebDavRequestOptions& options) const {
    if (!config_.credentials_configured()) throw WebDavConfigurationError("WebDAV 客户端凭据未配置");
    // A deployment that names no host leaves a base URL without one, which must reach no server at all.
    if (address_.origin.authority.empty()) throw WebDavConfigurationError("WebDAV 地址必须使用固定 HTTPS 主机");
    const HttpHeaders defaults{
        {"Authorization", "Basic " + base64(config_.username + ":" + config_.password)},
        {"Accept", "application/json, application/xml, text/xml, */*"},
        {"User-Agent", user_agent},
    };
    const HttpRequest request{
        .method = std::string(method),
        .url = url(path_parts),
        .body = options.data ? std::optional<std::string>(*options.data) : std::nullopt,
        .headers = merged_headers(defaults, options.headers),
        .timeout = std::chrono::duration<double>(config_.timeout_seconds),
    };
    // One limit serves all requests, so it is the largest of the three. With the default settings
    // that is 4,194,304 bytes: the transport is asked for up to 4,194,305, and a body of that
    // length is refused below.
    const std::int64_t limit =
        std::max({config_.maximum_binding_bytes.bytes, config_.maximum_bundle_bytes.bytes, minimum_read_limit});
    HttpResponse response;
    try {
        // One byte past the limit tells an oversized body from one of exactly the limit.
        response = transport_->exchange(request, static_cast<std::size_t>(limit) + 1);
    } catch (const HttpStatusFailure& failure) {
        raise_for_status(failure.status());
    } catch (const TransportFailure&) {
        // Without a status nobody knows whether the server carried the request out. A caller that
        // sets the flag gets a type of its own for this, so that it can look at the target before
        // it sends again.
        if (options.uncertain_on_transport_error)
            std::throw_with_nested(WebDavUncertainResultError("WebDAV 上传结果不确定"));
        std::throw_with_nested(WebDavError("WebDAV 网络连接失败"));
    }
    // The size is unsigned and the limit signed; cmp_greater compares their values without
    // converting either.
    if (std::cmp_greater(response.body.size(), limit)) throw WebDavError("WebDAV 响应超过允许大小");
    return {.status = response.status, .data = {std::move(response.body)}, .headers = last_of_each(response.headers)};
}

}  // namespace kivrel
