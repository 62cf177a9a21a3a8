/*
 * Lets C++ code use a preset client that Python holds, carrying values and errors across the
 * border. webdav_operations picks between the native client and a ForeignClient wrapped around
 * some other object. Each wrapper method goes through guarded, which takes the GIL, runs the
 * Python call, converts the answer before letting go, and hands a Python exception to
 * carry_webdav_error. ContentLength crosses as decimal text, so its size is not tied to a C++
 * integer type.
 */
#include "python/presets/exchange_records.h"

#include "python/https.h"
#include "python/json.h"
#include "python/presets/dav_client_state.h"
#include "python/self.h"

namespace kivrel::python {
namespace {

/// The C++ error of the family that a Python client raised, with the original nested. Must run inside the handler
/// of `error`; an error of another kind passes on unchanged.
[[noreturn]] void carry_webdav_error(const nb::python_error& error) {
    const nb::object module = import_module(dav_client_module);
    const auto raised = [&](const char* name) { return error.matches(module.attr(name)); };
    const std::string message = as_text(error.value());
    // matches accepts subclasses as well, so the general WebDavError is tested last; placed first,
    // it would swallow the more exact kinds.
    if (raised("WebDavConfigurationError")) std::throw_with_nested(WebDavConfigurationError(message));
    if (raised("WebDavPermissionError")) std::throw_with_nested(WebDavPermissionError(message));
    if (raised("WebDavNotFoundError")) std::throw_with_nested(WebDavNotFoundError(message));
    if (raised("WebDavConflictError")) std::throw_with_nested(WebDavConflictError(message));
    if (raised("WebDavUncertainResultError")) std::throw_with_nested(WebDavUncertainResultError(message));
    if (raised("WebDavError")) std::throw_with_nested(WebDavError(message));
    // Rethrows the Python error being handled; with no handler active, a bare throw ends the
    // program.
    throw;
}

PathParts parts_of(nb::handle sequence) { return each(sequence, as_text); }

/// Calls the host's object with the GIL, its WebDavError family made the C++ one.
auto guarded(auto work) {
    // Taken outside the try block, so that the handler, which imports a module and reads
    // attributes, still holds it.
    const WithGil gil;
    try {
        return work();
    } catch (const nb::python_error& error) {
        carry_webdav_error(error);
    }
}

/// A client that the host brought: any object with the operations' methods.
class ForeignClient final : public WebDavOperations {
public:
    explicit ForeignClient(nb::handle client) : client_(client) {}

    PathParts preset_root() const override {
        return guarded([&] { return parts_of(client_.get().attr("preset_root")); });
    }
    PathParts submission_root() const override {
        return guarded([&] { return parts_of(client_.get().attr("submission_root")); });
    }
    std::vector<WebDavEntry> list_directory(const PathParts& path_parts) override {
        return guarded(
            [&] { return each(call_method(client_.get(), "list_directory", path_parts), from_python<WebDavEntry>); });
    }
    WebDavEntry stat(const PathParts& path_parts) override {
        return guarded([&] { return from_python<WebDavEntry>(call_method(client_.get(), "stat", path_parts)); });
    }
    bool exists(const PathParts& path_parts) override {
        return guarded([&] { return as_bool(call_method(client_.get(), "exists", path_parts)); });
    }
    // The limit goes by keyword, so a host's client must name that parameter maximum_bytes, while
    // path_parts goes by position.
    Bytes get_bytes(const PathParts& path_parts, std::optional<std::int64_t> maximum_bytes) override {
        return guarded([&] {
            return from_python<Bytes>(
                call_method(client_.get(), "get_bytes", path_parts, keyword("maximum_bytes", maximum_bytes)));
        });
    }
    WebDavPutResult put_if_absent(const PathParts& path_parts, std::string_view content,
                                  std::string_view content_type) override {
        return guarded([&] {
            return from_python<WebDavPutResult>(call_method(client_.get(), "put_if_absent", path_parts,
                                                            Bytes{std::string(content)},
                                                            keyword("content_type", content_type)));
        });
    }

private:
    SharedObject client_;
};

}  // namespace

// Python parses the digits itself, so 18446744073709551616, one more than 64 bits can hold,
// arrives exact.
nb::object Convert<ContentLength>::to_python(const ContentLength& length) {
    return checked(PyLong_FromString(length.decimal().c_str(), nullptr, 10));
}

ContentLength Convert<ContentLength>::from_python(nb::handle object) {
    // bool is a subclass of int in Python, so PyLong_Check alone would let True through.
    const bool is_integer = PyLong_Check(object.ptr()) && !PyBool_Check(object.ptr());
    // An int whose text parse rejects ends up as nullopt too, and is refused like a wrong type.
    const std::optional<ContentLength> length = is_integer ? ContentLength::parse(as_text(object)) : std::nullopt;
    if (!length) refuse_type(object, "int");
    return *length;
}

std::shared_ptr<WebDavOperations> webdav_operations(nb::handle client) {
    // The test is for the exact class. An instance of a subclass gets a ForeignClient, so methods
    // that it overrides in Python are called.
    if (client.type().is(import_module(dav_client_module).attr("WebDavPresetClient"))) {
        return Self<DavClientState>(client)->client;
    }
    return std::make_shared<ForeignClient>(client);
}

}  // namespace kivrel::python
