// app.dav_client: the one client of the preset server, WebDAV over HTTPS bound to one origin.
#include "presets/exchange/dav_client.h"
#include "python/exchange/property_text.h"
#include "python/https.h"
#include "python/json.h"
#include "python/module.h"
#include "python/presets/dav_client_state.h"
#include "python/presets/exchange_records.h"

namespace kivrel::python {

template <>
struct Record<WebDavResponse> {
    static constexpr auto module = dav_client_module;
    static constexpr auto name = "_WebDavResponse";
    static constexpr std::tuple fields{
        Field{"status", &WebDavResponse::status},
        Field{"data", &WebDavResponse::data},
        Field{"headers",
              [](const WebDavResponse& response) {
                  const nb::dict headers;
                  for (const auto& [name, value] : response.headers) put(headers, {{name, value}});
                  return headers;
              }},
    };
};

namespace {

using Client = Self<DavClientState>;

nb::object origin_pair(const Origin& origin) { return to_python(std::tuple{origin.scheme, origin.authority}); }

PathParts parts_of(nb::handle sequence) { return each(sequence, as_text); }

void publish_errors(Module& module, nb::handle handle) {
    module.error("WebDavError", PyExc_RuntimeError,
                 "The preset server or its client refuses; the text is for the user.");
    const nb::handle base = handle.attr("WebDavError");
    module.error("WebDavConfigurationError", base, "The settings or the path cannot be used; nothing was sent.");
    module.error("WebDavPermissionError", base, "The server answered 403.");
    module.error("WebDavNotFoundError", base, "The server has no such object.");
    module.error("WebDavConflictError", base, "The target is in the way, or was created meanwhile.");
    module.error("WebDavUncertainResultError", base, "An upload's answer was lost: read the target back to tell.");
}

void publish_records(Module& module) {
    module.record<WebDavEntry>("One resource of a listing.");
    module.record<WebDavPutResult>("The status of a create-only upload that succeeded.");
    module.record<WebDavResponse>("One completed exchange: its status, its whole body and its headers.");
}

void publish_redirect_rule(Module& module) {
    module
        .subclass_of("_SameOriginRedirectHandler", import_module("urllib.request").attr("HTTPRedirectHandler"),
                     "Follows a redirect only within the expected origin, by urllib's own rule.")
        .method(
            "__init__(self, expected_origin)",
            [](nb::handle self, nb::handle origin) { self.attr("expected_origin") = nb::tuple(origin); },
            "`expected_origin` is the case-folded scheme and network location.")
        .method(
            "redirect_request(self, request, fp, code, msg, headers, newurl)",
            [](nb::handle self, nb::handle request, nb::handle answer, nb::handle code, nb::handle message,
               nb::handle headers, nb::handle new_url) {
                const nb::object expected = self.attr("expected_origin");
                const Origin origin{as_text(expected[0]), as_text(expected[1])};
                return follow_within_origin(origin, {self, request, answer, code, message, headers, new_url});
            },
            "The follow-up request, or WebDavError when the redirect leaves the origin. The redirect's body is "
            "never read.");
}

void initialise(nb::handle self, nb::handle config, nb::handle opener) {
    self.attr("config") = config;
    auto settings = from_python<ControllerPresetNetworkConfig>(config);
    const std::string host = as_text(import_module(settings_module).attr("WEBDAV_HOST"));
    const ServerAddress address = WebDavPresetClient::check_base_url(settings.base_url, host);
    const nb::object transport = opener.is_none()
                                     ? call(import_module("urllib.request").attr("build_opener"),
                                            call(import_module(dav_client_module).attr("_SameOriginRedirectHandler"),
                                                 origin_pair(address.origin)))
                                     : nb::borrow(opener);
    self.attr("_origin") = origin_pair(address.origin);
    self.attr("_base_url") = to_python(address.base_url);
    self.attr("_opener") = transport;
    auto client = std::make_shared<WebDavPresetClient>(std::move(settings), address,
                                                       std::make_shared<OpenerTransport>(transport));
    emplace_state<DavClientState>(self, DavClientState{std::move(client)});
}

HttpHeaders headers_of(nb::handle mapping) {
    HttpHeaders headers;
    if (mapping.is_none()) return headers;
    for (const nb::handle item : nb::iter(call_method(mapping, "items"))) {
        headers.emplace_back(from_python<std::string>(item[0]), from_python<std::string>(item[1]));
    }
    return headers;
}

nb::object send(const Client& self, const std::string& method, nb::handle path_parts, std::optional<Bytes> data,
                nb::handle headers, bool uncertain) {
    const PathParts parts = parts_of(path_parts);
    const WebDavRequestOptions options{
        .data = data ? std::optional<std::string_view>(data->octets) : std::nullopt,
        .headers = headers_of(headers),
        .uncertain_on_transport_error = uncertain,
    };
    return to_python(without_gil([&] { return self->client->request(method, parts, options); }));
}

nb::object parse(const Client& self, const Bytes& raw, nb::handle requested, bool children_only) {
    if (!PyTuple_Check(requested.ptr())) refuse_type(requested, "tuple");
    const PathParts parts = parts_of(requested);
    return to_list(without_gil([&] { return self->client->parse_multistatus(raw, parts, children_only); }));
}

void publish_internals(Class& client) {
    client
        .class_method(
            "_validate_parts(cls, path_parts)",
            [](nb::handle, nb::handle path_parts) { return WebDavPresetClient::validate_parts(parts_of(path_parts)); },
            "The segments as a tuple of texts, or WebDavConfigurationError.")
        .method(
            "_url(self, path_parts)",
            [](const Client& self, nb::handle path_parts) { return self->client->url(parts_of(path_parts)); },
            "The base URL, then each segment percent-encoded. Checks nothing.")
        .method("_request(self, method, path_parts, *, data=None, headers=None, uncertain_on_transport_error=False)",
                send, "One authenticated exchange; its failures come as the WebDavError family.")
        .method("_parse_multistatus(self, raw, requested_parts, *, children_only)", parse,
                "The entries of a 207 answer: the direct children, or the requested object itself.");
}

void publish_client(Module& module) {
    Class client = module.plain_class("WebDavPresetClient", "WebDAV over HTTPS, bound to the configured origin.");
    client
        .method("__init__(self, config=NETWORK_CONFIG, *, opener=None)", initialise,
                "Refuses a base URL that is not https on the deployment's host. Without an opener, urllib's own "
                "follows redirects only within that origin.")
        .property(
            "preset_root", [](const Client& self) { return self->client->preset_root(); },
            "The folder of the published presets.")
        .property(
            "submission_root", [](const Client& self) { return self->client->submission_root(); },
            "The folder that receives submissions.")
        .method(
            "list_directory(self, path_parts)",
            [](const Client& self, nb::handle path_parts) {
                const PathParts parts = parts_of(path_parts);
                return to_list(without_gil([&] { return self->client->list_directory(parts); }));
            },
            "The folder's direct children, in the server's order.")
        .method(
            "stat(self, path_parts)",
            [](const Client& self, nb::handle path_parts) {
                const PathParts parts = parts_of(path_parts);
                return without_gil([&] { return self->client->stat(parts); });
            },
            "The entry of the object itself, or WebDavNotFoundError.")
        .method(
            "exists(self, path_parts)",
            [](const Client& self, nb::handle path_parts) {
                const PathParts parts = parts_of(path_parts);
                return without_gil([&] { return self->client->exists(parts); });
            },
            "Whether the server has it; every error but not-found passes.")
        .method(
            "get_bytes(self, path_parts, *, maximum_bytes=None)",
            [](const Client& self, nb::handle path_parts, std::optional<ByteLimit> maximum_bytes) {
                const PathParts parts = parts_of(path_parts);
                const auto limit = maximum_bytes ? std::optional(maximum_bytes->bytes) : std::nullopt;
                return without_gil([&] { return self->client->get_bytes(parts, limit); });
            },
            "The body. A limit of None or 0 is the configured maximum_binding_bytes; one beyond 64 bits, none.")
        .method(
            "put_if_absent(self, path_parts, content, *, content_type=\"application/json\")",
            [](const Client& self, nb::handle path_parts, const Bytes& content, const std::string& content_type) {
                const PathParts parts = parts_of(path_parts);
                return without_gil([&] { return self->client->put_if_absent(parts, content.octets, content_type); });
            },
            "Stores the content only where nothing is yet: WebDavConflictError if something is, "
            "WebDavUncertainResultError when the upload's answer was lost.");
    publish_internals(client);
}

}  // namespace

NB_MODULE(dav_client, handle) {
    Module module(handle, "The one client of the preset server: WebDAV over HTTPS, bound to one origin.",
                  {"app.exchange_settings"});
    module.constant("DAV_NAMESPACE", dav_namespace);
    module.constant("PROPFIND_BODY", Bytes{std::string(propfind_body)});
    module.constant("NETWORK_CONFIG", import_module(settings_module).attr("NETWORK_CONFIG"));
    publish_errors(module, handle);
    publish_records(module);
    publish_redirect_rule(module);
    publish_client(module);
    module.function("_node_text(prop, local_name)", dav_property_text,
                    "The stripped text of the element's first DAV: child of that name, or \"\".");
}

}  // namespace kivrel::python
