// Converting an installation of the previous driver generation into the current driver, in one staged
// transaction: planned first, built and tried out in a scratch folder, then swapped in, and undone on failure.
#pragma once

#include <vector>

#include "platform/files.h"
#include "presets/driver/conversion/plan.h"
#include "presets/driver/conversion/records.h"
#include "presets/driver/driver_swap.h"

namespace kivrel {

/// The scratch folder beside the drivers is ".kivrels-legacy-conversion-" and a random suffix.
const SwapTexts& conversion_swap_texts();

/// Where the conversion whose journal this is wrote files besides its driver: Steam's settings, the Steam accounts'
/// bindings, and the profiles of the UEVR folder that it recorded, resolved, as it worked on it. A journal of an
/// earlier version records no UEVR folder: then `uevr_root`, this run's, resolved.
std::vector<PutBackPlace> conversion_places(const Path& steamvr_root, const OperationJournal& journal,
                                            const std::optional<Path>& uevr_root);

/// With `register_driver` false, vrpathreg is never run. Throws ControllerDeploymentError for every refusal; the
/// errors of binding validation and of files pass as they are, unless an incomplete rollback wraps them.
LegacyControllerConversionResult convert_legacy_controller(platform::FileSystem& files, const SteamVrArgument& steamvr,
                                                           const ConversionSources& sources, bool register_driver);

/// What a conversion had changed when a step failed.
struct ConversionProgress {
    /// Taken before anything changed; put back only with `register_driver`.
    RegistrationSnapshot registrations;
    /// In the order in which they are put back.
    std::vector<SavedFile> original_files;
    Path canonical_root;
    Path legacy_root;
    Path canonical_backup;
    Path legacy_backup;
    bool canonical_moved = false;
    bool legacy_moved = false;
    bool new_installed = false;
    bool register_driver = true;
};

/// Puts the registrations, the driver folders and the files back as they were, trying every step. Returns a text
/// for each thing that could not be put back, in step order.
std::vector<std::string> roll_back_conversion(platform::FileSystem& files, const Vrpathreg& tool,
                                              const ConversionProgress& progress);

/// Writes the chosen bindings into the staged driver, and its input profile to name them alone.
void write_staged_driver_bindings(platform::FileSystem& files, const Path& driver_root,
                                  const std::vector<BindingCandidate>& bindings);

/// The staged driver as SteamVR will load it, with every default binding valid.
void validate_staged_driver(const Path& driver_root);

/// Writes each planned rewrite to a trial file in the scratch folder, which must read back as a JSON object.
void validate_rewrites_in_staging(platform::FileSystem& files, const Path& transaction_root,
                                  const std::vector<FileRewrite>& rewrites);

}  // namespace kivrel
