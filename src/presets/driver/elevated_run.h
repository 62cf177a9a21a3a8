// Running a request in the copy of the application that has administrator rights. Anyone may have changed the
// request folder while the request waited: the run takes from it only what passes its checks, reads each file
// once and uses those very bytes, and writes nothing but its result, into that folder and never through a link.
#pragma once

#include <functional>
#include <optional>

#include "presets/library/records.h"
#include "support/json.h"

namespace kivrel {

/// What a request can ask for. Each throws what its operation throws.
struct ElevatedOperations {
    /// Where a request of version 1 finds its preset.
    Path library_root;
    /// With the folder of UEVR's profiles of the user who made the request, or none for this account's own. It is
    /// given as a path that reaches it through the folder that the run holds as it judged it, for as long as the
    /// call lasts: on Linux through the held descriptor; on Windows its own path, which cannot change meanwhile.
    std::function<DeploymentResult(const Path& steamvr_root, const ControllerPreset& preset,
                                   const std::optional<Path>& uevr_root)>
        deploy_preset;
    /// The members of the result that follow "ok" and "operation". The conversion, too, is given the user's folder
    /// of UEVR's profiles, or none.
    std::function<JsonObject(const Path& steamvr_root, const std::optional<Path>& uevr_root)> convert_legacy_controller;
    std::function<JsonObject(const Path& steamvr_root)> selfcheck_and_repair_driver;
};

/// 0 when the operation succeeded, 1 when the request or its operation failed, 2 when the result could not be
/// written. A request that cannot be read or names its result elsewhere gets no result. Throws nothing.
int run_deployment_request(const Path& request_path, const ElevatedOperations& operations) noexcept;

}  // namespace kivrel
