#include "presets/exchange/multistatus.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "support/enum_map.h"
#include "support/text.h"

namespace kivrel {
namespace {

/// Joins an element's namespace and local name. No XML name holds a blank, so the joined text is unambiguous.
constexpr char namespace_separator = ' ';

/// A listing is six levels deep; a server that nests far more is not one to parse for.
constexpr std::size_t maximum_depth = 256;

/// The DAV: elements that a listing is read from, each named by its local name.
enum class Element {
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

constexpr auto names(Element) {
    return std::to_array<std::string_view>({"response", "href", "propstat", "status", "prop", "resourcetype",
                                            "collection", "getcontentlength", "getetag", "getlastmodified"});
}

/// The places that no name gives: the document, which holds the root; the root, whatever its name; and outside what a
/// listing is read from.
enum class Frame { document, root, outside };

/// Where an open element stands in a listing. An element takes its name's place only where that counts (a "prop" in
/// a propstat, say); any other element is `outside`, and so is everything inside it.
using Place = std::variant<Frame, Element>;

/// The element of a listing that an element's expanded name names, if it names one.
std::optional<Element> listing_element(std::string_view expanded) {
    const std::size_t split = expanded.rfind(namespace_separator);
    if (split == std::string_view::npos || expanded.substr(0, split) != dav_namespace) return std::nullopt;
    return named<Element>(expanded.substr(split + 1));
}

/// The place of a child that `named` names, opened in `parent`; `first` when no sibling before it had that name. Of
/// the root every "response" counts, and of a response every "propstat"; elsewhere only the first of a name.
Place place_of(const Place& parent, std::optional<Element> named, bool first) {
    const auto only = [&](std::initializer_list<Element> counted) -> Place {
        if (named && std::ranges::find(counted, *named) != counted.end()) return *named;
        return Frame::outside;
    };
    if (const Frame* frame = std::get_if<Frame>(&parent)) {
        switch (*frame) {
            case Frame::document: return Frame::root;
            case Frame::root: return only({Element::response});
            case Frame::outside: return Frame::outside;
        }
    }
    switch (std::get<Element>(parent)) {
        case Element::response: return first ? only({Element::href, Element::propstat}) : only({Element::propstat});
        case Element::propstat: return first ? only({Element::status, Element::prop}) : Frame::outside;
        case Element::prop:
            return first ? only({Element::resourcetype, Element::getcontentlength, Element::getetag,
                                 Element::getlastmodified})
                         : Frame::outside;
        case Element::resourcetype: return only({Element::collection});
        default: return Frame::outside;
    }
}

/// One element on the path from the document to where the reader is.
struct OpenElement {
    Place place;
    /// Where its text goes until its first child opens, as the tree readers call an element's text; nothing for an
    /// element whose text is not read.
    std::string* text = nullptr;
    /// The elements that the names of the children opened in it so far name.
    EnumMap<Element, bool> seen{};
};

/// Collects the responses while Expat reads: the root's "response" children, their first "href" and their
/// "propstat" children, each propstat's first "prop" and first "status", and in that prop the first of each property.
class MultistatusReader {
public:
    void start(std::string_view expanded) {
        OpenElement& parent = path_.back();
        const std::optional<Element> named = listing_element(expanded);
        const bool first = !named || !parent.seen[*named];
        if (named) parent.seen[*named] = true;
        parent.text = nullptr;
        const Place place = place_of(parent.place, named, first);
        path_.push_back({.place = place, .text = opened(place)});
    }

    void end() {
        const OpenElement closed = path_.back();
        path_.pop_back();
        if (closed.place == Place(Element::propstat) && closed.seen[Element::prop]) {
            responses_.back().property_sets.push_back(std::move(propstat_));
        }
    }

    void characters(std::string_view text) const {
        if (std::string* target = path_.back().text) target->append(text);
    }

    /// Elements open, the root included.
    std::size_t depth() const { return path_.size() - 1; }

    std::vector<MultistatusResponse> take() { return std::move(responses_); }

private:
    /// What an element at `place` begins; the text that it is read into, if its text is read.
    std::string* opened(const Place& place) {
        const Element* element = std::get_if<Element>(&place);
        if (!element) return nullptr;
        switch (*element) {
            case Element::response: responses_.emplace_back(); return nullptr;
            case Element::href: return &responses_.back().href.emplace();
            case Element::propstat: propstat_ = {}; return nullptr;
            case Element::status: return &propstat_.status.emplace();
            case Element::collection: propstat_.properties.is_collection = true; return nullptr;
            case Element::getcontentlength: return &propstat_.properties.content_length.emplace();
            case Element::getetag: return &propstat_.properties.etag.emplace();
            case Element::getlastmodified: return &propstat_.properties.last_modified.emplace();
            default: return nullptr;
        }
    }

    std::vector<OpenElement> path_{{.place = Frame::document}};
    std::vector<MultistatusResponse> responses_;
    /// The propstat open now, or the last one.
    PropertySet propstat_;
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

    bool stopped() const { return reason_ != nullptr; }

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
        if (session.stopped()) return;
        if (session.reader_.depth() >= maximum_depth) return session.refuse("the elements are nested too deeply");
        session.guarded([&] { session.reader_.start(name); });
    }

    static void XMLCALL on_end(void* data, const XML_Char*) {
        ExpatSession& session = of(data);
        // Expat may still end the element whose start stopped it, which the reader never opened.
        if (session.stopped()) return;
        session.guarded([&] { session.reader_.end(); });
    }

    static void XMLCALL on_characters(void* data, const XML_Char* text, int length) {
        ExpatSession& session = of(data);
        if (session.stopped()) return;
        session.guarded([&] { session.reader_.characters({text, static_cast<std::size_t>(length)}); });
    }

    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
    MultistatusReader reader_;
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
