// What the exchange's operations hand back to their callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "presets/library/records.h"

namespace kivrel {

/// The server's published presets, compared with the local library.
struct ControllerPresetCatalogResult {
    /// Distinct, in ascending code-point order.
    std::vector<std::string> remote_ids;
    /// Those of `remote_ids`, in their order, that count as new for the library.
    std::vector<std::string> new_ids;

    bool operator==(const ControllerPresetCatalogResult&) const = default;
};

/// Presets staged in a temporary folder for the host to import. The candidates' files lie in that folder, which
/// lives as long as its last holder unless it is cleaned up before.
struct DownloadedControllerPresetBatch {
    std::vector<ControllerPresetImportCandidate> candidates;
    /// The new ids with which the download began, rejected ones included.
    std::vector<std::string> remote_new_ids;
    std::int64_t rejected = 0;
    Path temporary_root;
    StagingFolder folder;
};

/// The prefix by which a batch's cleanup knows a folder that it may remove.
inline constexpr std::string_view batch_folder_prefix = "kivrel-online-presets-";

struct ControllerPresetSubmissionResult {
    std::string preset_id;
    /// The name of the file created on the server.
    std::string filename;
    std::int64_t http_status = 0;
    std::int64_t size = 0;
    std::string sha256;
    /// The upload's answer was lost, and reading the file back showed that it had arrived.
    bool confirmed_after_uncertain_result = false;
};

}  // namespace kivrel
