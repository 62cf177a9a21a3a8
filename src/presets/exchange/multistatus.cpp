#include "presets/exchange/multistatus.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

#include "support/text.h"

namespace kivrel {
namespace {

/// Joins an element's namespace and local name. No XML name holds a blank, so the joined text is unambiguous.
constexpr char namespace_separator = ' ';

/// A listing is six levels deep; a server that nests far more is not one to parse for.
constexpr int maximum_depth = 256;

enum class DavName {
    other,
    response,
    href,
    propstat,
    status,
    prop,
    resourcetype,
    collection,
    getcontentlength,
    getetag,
    getlastmodified,
};

DavName dav_name(std::string_view expanded) {
    static constexpr std::array<std::pair<std::string_view, DavName>, 10> known{{
        {"response", DavName::response},
        {"href", DavName::href},
        {"propstat", DavName::propstat},
        {"status", DavName::status},
        {"prop", DavName::prop},
        {"resourcetype", DavName::resourcetype},
        {"collection", DavName::collection},
        {"getcontentlength", DavName::getcontentlength},
        {"getetag", DavName::getetag},
        {"getlastmodified", DavName::getlastmodified},
    }};
    const std::size_t split = expanded.rfind(namespace_separator);
    if (split == std::string_view::npos || expanded.substr(0, split) != dav_namespace) return DavName::other;
    const std::string_view local = expanded.substr(split + 1);
    const auto found = std::ranges::find(known, local, &std::pair<std::string_view, DavName>::first);
    return found == known.end() ? DavName::other : found->second;
}

/// The text of one element before its first child, as the tree readers call an element's text.
class TextCapture {
public:
    void begin(std::string& target, int depth) {
        target_ = &target;
        depth_ = depth;
    }
    void child_started(int depth) {
        if (depth == depth_ + 1) target_ = nullptr;
    }
    void characters(std::string_view text, int depth) const {
        if (target_ && depth == depth_) target_->append(text);
    }
    void ended(int depth) {
        if (depth == depth_) target_ = nullptr;
    }

private:
    std::string* target_ = nullptr;
    int depth_ = 0;
};

/// Collects the responses while Expat reads. Only the elements at their expected places count: the root's
/// "response" children, their first "href" and their "propstat" children, each propstat's first "prop" and first
/// "status", and in that prop the first of each property.
class MultistatusReader {
public:
    void start(std::string_view name, int depth) {
        capture_.child_started(depth);
        const DavName dav = dav_name(name);
        if (depth == 2) {
            in_response_ = dav == DavName::response;
            if (in_response_) responses_.emplace_back();
            return;
        }
        if (!in_response_) return;
        if (depth == 3) {
            start_in_response(dav, depth);
        } else if (depth == 4 && in_propstat_) {
            start_in_propstat(dav, depth);
        } else if (depth == 5 && in_prop_) {
            start_in_prop(dav, depth);
        } else if (depth == 6 && in_resourcetype_ && dav == DavName::collection) {
            set_.properties.is_collection = true;
        }
    }

    void end(int depth) {
        capture_.ended(depth);
        if (depth == 5) in_resourcetype_ = false;
        if (depth == 4) in_prop_ = false;
        if (depth == 3 && in_propstat_) end_propstat();
        if (depth == 2) in_response_ = false;
    }

    void characters(std::string_view text, int depth) const { capture_.characters(text, depth); }

    std::vector<MultistatusResponse> take() { return std::move(responses_); }

private:
    void start_in_response(DavName dav, int depth) {
        MultistatusResponse& response = responses_.back();
        if (dav == DavName::href && !response.href) capture_.begin(response.href.emplace(), depth);
        if (dav == DavName::propstat) {
            in_propstat_ = true;
            has_prop_ = false;
            set_ = {};
        }
    }

    void start_in_propstat(DavName dav, int depth) {
        if (dav == DavName::status && !set_.status) capture_.begin(set_.status.emplace(), depth);
        if (dav == DavName::prop && !has_prop_) in_prop_ = has_prop_ = true;
    }

    void start_in_prop(DavName dav, int depth) {
        PropertyTexts& properties = set_.properties;
        const auto first = [&](std::optional<std::string>& text) {
            if (!text) capture_.begin(text.emplace(), depth);
        };
        if (dav == DavName::resourcetype && !seen_resourcetype_) in_resourcetype_ = seen_resourcetype_ = true;
        if (dav == DavName::getcontentlength) first(properties.content_length);
        if (dav == DavName::getetag) first(properties.etag);
        if (dav == DavName::getlastmodified) first(properties.last_modified);
    }

    void end_propstat() {
        in_propstat_ = false;
        if (has_prop_) responses_.back().property_sets.push_back(std::move(set_));
        seen_resourcetype_ = false;
    }

    std::vector<MultistatusResponse> responses_;
    TextCapture capture_;
    PropertySet set_;
    bool in_response_ = false;
    bool in_propstat_ = false;
    bool has_prop_ = false;
    bool in_prop_ = false;
    bool in_resourcetype_ = false;
    bool seen_resourcetype_ = false;
};

/// Drives Expat. Nothing may unwind through its C frames: a failure in a handler stops the parser and is kept.
class ExpatSession {
public:
    ExpatSession() : parser_(XML_ParserCreateNS(nullptr, namespace_separator), XML_ParserFree) {
        if (!parser_) throw std::bad_alloc();
        XML_Parser parser = parser_.get();
        XML_SetUserData(parser, this);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetStartDoctypeDeclHandler(parser, on_doctype);
        XML_SetEntityDeclHandler(parser, on_entity);
        XML_SetElementHandler(parser, on_start, on_end);
        XML_SetCharacterDataHandler(parser, on_characters);
    }

    std::vector<MultistatusResponse> read(std::string_view raw) {
        constexpr std::size_t piece = 1 << 20;
        do {
            const std::string_view part = raw.substr(0, piece);
            raw.remove_prefix(part.size());
            if (XML_Parse(parser_.get(), part.data(), static_cast<int>(part.size()), raw.empty()) != XML_STATUS_OK) {
                fail();
            }
        } while (!raw.empty());
        return reader_.take();
    }

private:
    static ExpatSession& of(void* data) { return *static_cast<ExpatSession*>(data); }

    /// Runs a handler's work, and stops the parse if it throws.
    void guarded(auto work) {
        try {
            work();
        } catch (...) {
            stop(std::current_exception());
        }
    }

    void stop(std::exception_ptr reason) {
        if (!reason_) reason_ = std::move(reason);
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    void refuse(const char* why) { stop(std::make_exception_ptr(ValueError(why))); }

    [[noreturn]] void fail() const {
        XML_Parser parser = parser_.get();
        const std::string detail = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + ": line " +
                                   std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                                   std::to_string(XML_GetCurrentColumnNumber(parser));
        try {
            std::rethrow_exception(reason_ ? reason_ : std::make_exception_ptr(ValueError(detail)));
        } catch (const ValueError&) {
            std::throw_with_nested(WebDavError("WebDAV 目录 XML 无效"));
        }
    }

    static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        of(data).refuse("a document type declaration is not accepted");
    }

    static void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*) {
        of(data).refuse("an entity declaration is not accepted");
    }

    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
        ExpatSession& session = of(data);
        if (++session.depth_ > maximum_depth) return session.refuse("the elements are nested too deeply");
        session.guarded([&] { session.reader_.start(name, session.depth_); });
    }

    static void XMLCALL on_end(void* data, const XML_Char*) {
        ExpatSession& session = of(data);
        session.guarded([&] { session.reader_.end(session.depth_); });
        --session.depth_;
    }

    static void XMLCALL on_characters(void* data, const XML_Char* text, int length) {
        ExpatSession& session = of(data);
        session.guarded([&] { session.reader_.characters({text, static_cast<std::size_t>(length)}, session.depth_); });
    }

    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
    MultistatusReader reader_;
    int depth_ = 0;
    std::exception_ptr reason_;
};

}  // namespace

std::vector<MultistatusResponse> read_multistatus(std::string_view raw) { return ExpatSession().read(raw); }

}  // namespace kivrel

namespace kivrel {
namespace {

/// The code of a status line such as "HTTP/1.1 200 OK", if it has one.
std::optional<int> status_code(std::string_view line) {
    line = strip(line);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view code = line.substr(blank + 1, 3);
    if (code.size() != 3 || !is_ascii_digits(code)) return std::nullopt;
    if (line.size() > blank + 4 && line[blank + 4] != ' ') return std::nullopt;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool is_found(const PropertySet& set) {
    if (!set.status) return true;
    const std::optional<int> code = status_code(*set.status);
    return code && *code >= 200 && *code <= 299;
}

/// The properties that were found. A server may list the 404 propstat of the properties it lacks first, so the first
/// propstat whose status is absent or 2xx counts; failing that, the first.
const PropertyTexts* found_properties(const MultistatusResponse& response) {
    if (response.property_sets.empty()) return nullptr;
    const auto found = std::ranges::find_if(response.property_sets, is_found);
    return &(found == response.property_sets.end() ? response.property_sets.front() : *found).properties;
}

std::string stripped(const std::optional<std::string>& text) { return std::string(strip(text.value_or(""))); }

bool is_safe_name(std::string_view name) {
    return name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           !has_control_character(name);
}

/// The href's name relative to the requested path, "" for the object itself; nothing for an entry to skip.
std::optional<std::string> relative_name(std::string_view href, const ListingScope& scope) {
    const UrlParts parts = split_url(href);
    if (!parts.scheme.empty() || !parts.authority.value_or("").empty()) {
        if (origin_of(parts) != scope.origin) throw WebDavError("WebDAV 目录包含跨主机对象");
    }
    const std::string path = listing_path(parts.path);
    std::string name;
    if (path == scope.requested_path) {
        if (scope.children_only) return std::nullopt;
    } else if (path.starts_with(scope.requested_path + "/")) {
        name = path.substr(scope.requested_path.size() + 1);
    } else {
        throw WebDavError("WebDAV 目录响应超出请求路径");
    }
    // Deeper levels are left out of a listing before their names are judged.
    if (scope.children_only && (name.empty() || name.find('/') != std::string::npos)) return std::nullopt;
    if (!name.empty() && !is_safe_name(name)) throw WebDavError("WebDAV 目录包含非法名称");
    return name;
}

WebDavEntry entry_of(std::string name, const PropertyTexts& properties, const ListingScope& scope) {
    WebDavEntry entry{.path_parts = scope.requested_parts, .is_collection = properties.is_collection};
    if (name.empty()) {
        entry.name = scope.requested_parts.empty() ? "" : scope.requested_parts.back();
    } else {
        entry.path_parts.push_back(name);
        entry.name = std::move(name);
    }
    entry.size = ContentLength::parse(stripped(properties.content_length));
    entry.etag = stripped(properties.etag);
    entry.last_modified = stripped(properties.last_modified);
    return entry;
}

}  // namespace

std::string listing_path(std::string_view url_path) {
    std::string decoded = percent_decode(url_path);
    while (decoded.ends_with('/')) decoded.pop_back();
    return decoded;
}

std::vector<WebDavEntry> multistatus_entries(const std::vector<MultistatusResponse>& responses,
                                             const ListingScope& scope) {
    std::vector<WebDavEntry> entries;
    for (const MultistatusResponse& response : responses) {
        if (!response.href || response.href->empty()) continue;
        std::optional<std::string> name = relative_name(*response.href, scope);
        if (!name) continue;
        // Checked after the href, so that a bad href fails the listing even without properties.
        const PropertyTexts* properties = found_properties(response);
        if (properties) entries.push_back(entry_of(std::move(*name), *properties, scope));
    }
    return entries;
}

}  // namespace kivrel
