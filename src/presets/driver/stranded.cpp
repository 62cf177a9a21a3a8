#include "presets/driver/stranded.h"

#include "presets/driver/conversion/conversion.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/library/file_transaction.h"
#include "presets/steam/installs.h"
#include "presets/steam/processes.h"

namespace kivrel {
namespace {

/// The files that the self-check writes: Steam's settings file.
std::vector<PutBackPlace> settings_place(const Path& steamvr_root) {
    const Path settings = steam_config_path(steamvr_root);
    return {{.folder = settings.parent_path(), .depth = 1, .only_name = "steamvr.vrsettings"}};
}

/// The files that the conversion writes: the settings, the Steam accounts' bindings and the UEVR profiles' files.
std::vector<PutBackPlace> conversion_places(const Path& steamvr_root, const std::optional<Path>& uevr_root) {
    std::vector<PutBackPlace> places = settings_place(steamvr_root);
    if (const std::optional<Path> steam_root = steam_root_of(steamvr_root))
        places.push_back({.folder = *steam_root / "userdata"});
    if (uevr_root) places.push_back({.folder = *uevr_root});
    return places;
}

/// The files that a deployment writes: the driver's profile and bindings, and a UEVR profile's files.
std::vector<PutBackPlace> deployment_places(const Path& steamvr_root, const std::optional<Path>& uevr_root) {
    std::vector<PutBackPlace> places{
        {.folder = driver_input_folder(canonical_driver_folder(steamvr_root)), .depth = 1}};
    if (uevr_root) places.push_back({.folder = *uevr_root, .depth = 2});
    return places;
}

}  // namespace

TreeLock recover_interrupted_driver_operations(platform::FileSystem& files, const Path& steamvr_root,
                                               const std::optional<Path>& uevr_root,
                                               const platform::ProcessRunner& run_vrpathreg,
                                               std::chrono::milliseconds wait) {
    const Path drivers = steamvr_root / "drivers";
    TreeLock held(drivers, wait);
    const std::optional<Path> uevr = resolved_uevr_root(uevr_root);
    const Vrpathreg tool(steamvr_root, run_vrpathreg);
    struct Swap {
        const SwapTexts* texts;
        const RegistrationRules* rules;
        SwapBounds bounds;
    };
    const std::vector<Swap> swaps{
        {&selfcheck_swap_texts(), &selfcheck_registrations(), {drivers, settings_place(steamvr_root)}},
        {&conversion_swap_texts(), &conversion_registrations(), {drivers, conversion_places(steamvr_root, uevr)}}};
    for (const Swap& swap : swaps) {
        recover_stranded(files, drivers, swap.texts->scratch_prefix, [&](OperationJournal& journal) {
            // A deployment may run beside SteamVR, but driver folders move only once it has ended.
            refuse_while_steamvr_runs(run_vrpathreg);
            return undo_stranded_swap(files, *swap.texts, *swap.rules, tool, swap.bounds, journal);
        });
    }
    const std::vector<PutBackPlace> deployed = deployment_places(steamvr_root, uevr);
    recover_stranded(files, drivers, preset_deployment_prefix,
                     [&](OperationJournal& journal) { return undo_stranded_transaction(files, journal, deployed); });
    return held;
}

}  // namespace kivrel
