// The preset server's settings, records and client as Python sees them.
#pragma once

#include <memory>

#include "presets/exchange/dav_client.h"
#include "python/record.h"

namespace kivrel::python {

inline constexpr auto settings_module = "app.exchange_settings";
inline constexpr auto dav_client_module = "app.dav_client";

template <>
struct Record<ControllerPresetNetworkConfig> {
    using Config = ControllerPresetNetworkConfig;
    static constexpr auto module = settings_module;
    static constexpr auto name = "ControllerPresetNetworkConfig";
    static constexpr std::tuple fields{
        Field{"base_url", &Config::base_url},
        Field{"shared_root", &Config::shared_root},
        Field{"preset_directory", &Config::preset_directory},
        Field{"submission_directory", &Config::submission_directory},
        Field{"username", &Config::username},
        Field{"password", &Config::password},
        Field{"timeout_seconds", &Config::timeout_seconds},
        Field{"maximum_binding_bytes", &Config::maximum_binding_bytes},
        Field{"maximum_bundle_bytes", &Config::maximum_bundle_bytes},
    };
};

template <>
struct Record<SubmissionIdentity> {
    static constexpr auto module = settings_module;
    static constexpr auto name = "SubmissionIdentity";
    static constexpr std::tuple fields{
        Field{"user_id", &SubmissionIdentity::user_id},
        Field{"user_name", &SubmissionIdentity::user_name},
    };
};

/// A Python int of any size.
template <>
struct Convert<ContentLength> {
    static nb::object to_python(const ContentLength& length);
    static ContentLength from_python(nb::handle object);
};

template <>
struct Record<WebDavEntry> {
    static constexpr auto module = dav_client_module;
    static constexpr auto name = "WebDavEntry";
    static constexpr std::tuple fields{
        Field{"name", &WebDavEntry::name},
        Field{"path_parts", &WebDavEntry::path_parts},
        Field{"is_collection", &WebDavEntry::is_collection},
        Field{"size", &WebDavEntry::size},
        Field{"etag", &WebDavEntry::etag},
        Field{"last_modified", &WebDavEntry::last_modified},
    };
};

template <>
struct Record<WebDavPutResult> {
    static constexpr auto module = dav_client_module;
    static constexpr auto name = "WebDavPutResult";
    static constexpr std::tuple fields{Field{"status", &WebDavPutResult::status}};
};

/// The operations behind a client that Python holds: the native client of an `app.dav_client.WebDavPresetClient`,
/// or for any other object one that calls its methods with the GIL and turns the WebDavError family that they
/// raise into the C++ one. To be called with the GIL; the result may be used and dropped on any thread.
std::shared_ptr<WebDavOperations> webdav_operations(nb::handle client);

}  // namespace kivrel::python
