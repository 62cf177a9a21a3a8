// Bringing chosen candidates into the preset library, all of them or none.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "presets/library/records.h"
#include "presets/library/tree_lock.h"

namespace kivrel {

struct CandidateSelection {
    /// All that a scan or a download offered; their app keys must be distinct.
    std::vector<ControllerPresetImportCandidate> candidates;
    /// As the user gave them: they are trimmed, and blank ones mean nothing.
    std::vector<std::string> selected_app_keys;
    /// The names that the user typed, by app key.
    std::map<std::string, std::string, std::less<>> display_name_overrides;
};

/// How an import treats the library's own presets and the ids that a candidate brings.
struct ImportRules {
    /// Whether a game that the library has already is replaced in place, or refused.
    bool allow_overwrite = true;
    /// Whether a new preset keeps the candidate's own id, as a downloaded one does, or gets one from its app key.
    bool preserve_source_ids = false;
    /// How long the import waits for another write to the same library.
    std::chrono::milliseconds lock_wait = default_tree_lock_wait;
};

/// Every selected candidate is checked before the library is read, and planned before anything is written. A
/// failed write puts back every file and removes the folders that the import made, then passes on its error. Until
/// the end, a hidden folder in the library holds a copy of every file that is changed: where one cannot be put
/// back, it stays, and the ControllerDeploymentError names it.
/// Refusals are ControllerDeploymentError; with `preserve_source_ids` a bad binding or id stays the
/// ControllerPresetSchemaError that it is.
ControllerPresetImportResult apply_controller_preset_candidates(platform::FileSystem& files,
                                                                const CandidateSelection& selection,
                                                                const Path& destination_root, ImportRules rules);

}  // namespace kivrel
