// The answer to a PROPFIND: which entries it names, and the guard against a server that names what it should not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presets/exchange/dav_client.h"

namespace kivrel {

/// The properties of one propstat, as the server wrote them.
struct PropertyTexts {
    bool is_collection = false;
    /// Each the text before the element's first child, stripped; nothing when the element is missing.
    std::optional<std::string> content_length;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

struct PropertySet {
    /// The propstat's status line, when it has one.
    std::optional<std::string> status;
    PropertyTexts properties;
};

/// One "response" element directly under the root.
struct MultistatusResponse {
    /// The text of its first "href", not trimmed; nothing without one.
    std::optional<std::string> href;
    /// One for each propstat that has a "prop", in document order.
    std::vector<PropertySet> property_sets;
};

/// The DAV: elements of a well-formed document, or WebDavError "WebDAV 目录 XML 无效" with the parser's error
/// nested. A document type declaration is refused, so no entity is ever declared, and nothing outside the body is
/// loaded. Nesting deeper than a listing ever needs is refused as well.
std::vector<MultistatusResponse> read_multistatus(std::string_view raw);

/// A URL's path as a listing compares it: percent-decoded, without trailing "/".
std::string listing_path(std::string_view url_path);

/// What a listing was asked for.
struct ListingScope {
    Origin origin;
    /// The `listing_path` of the requested URL.
    std::string requested_path;
    PathParts requested_parts;
    bool children_only = false;
};

/// The entries in document order. Fails whole, with the base WebDavError, on an href of another origin, one outside
/// the requested path, or a name that is not one safe segment.
std::vector<WebDavEntry> multistatus_entries(const std::vector<MultistatusResponse>& responses,
                                             const ListingScope& scope);

}  // namespace kivrel
