#include "presets/driver/stranded.h"

#include <fmt/format.h>

#include "presets/driver/conversion/conversion.h"
#include "presets/driver/deployment.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/library/file_transaction.h"
#include "presets/steam/processes.h"

namespace kivrel {
namespace {

/// A refused folder may hold the driver, moved aside: until it goes, every operation refuses, and SteamVR finds no
/// driver. Where that is so, the player is told what to keep and what to move.
StrandedAdvice advice_without_driver(const Path& steamvr_root) {
    return [driver = canonical_driver_folder(steamvr_root)](const Path& folder) -> std::string {
        if (platform::exists(driver)) return {};
        return fmt::format(
            "Kivrels 驱动已不在 {}：原驱动、它的手柄映射和被改动文件的副本都保存在 {} "
            "中。请先把需要的手柄映射复制出来，"
            "再把 {} 整个移出 {}，然后运行“驱动自检”，它会重新安装驱动",
            path_text(driver), path_text(folder), file_name(folder), path_text(folder.parent_path()));
    };
}

}  // namespace

TreeLock recover_interrupted_driver_operations(platform::FileSystem& files, const Path& steamvr_root,
                                               const std::optional<Path>& uevr_root,
                                               const platform::ProcessRunner& run_vrpathreg,
                                               std::chrono::milliseconds wait) {
    const Path drivers = steamvr_root / "drivers";
    TreeLock held(drivers, wait);
    // Held once, from here on: every folder that an undo moves back goes through this hold.
    const platform::HeldFolder drivers_folder = held_drivers_folder(files, drivers);
    const Vrpathreg tool(steamvr_root, run_vrpathreg);
    const StrandedAdvice advice = advice_without_driver(steamvr_root);
    // Each operation says itself where it writes, from what its journal records.
    struct Swap {
        const SwapTexts* texts;
        const RegistrationRules* rules;
        std::function<std::vector<PutBackPlace>(const OperationJournal&)> places;
    };
    const std::vector<Swap> swaps{
        {&selfcheck_swap_texts(), &selfcheck_registrations(),
         [&](const OperationJournal&) { return selfcheck_places(steamvr_root); }},
        {&conversion_swap_texts(), &conversion_registrations(),
         [&](const OperationJournal& journal) { return conversion_places(steamvr_root, journal, uevr_root); }}};
    for (const Swap& swap : swaps) {
        recover_stranded(
            files, drivers_folder, swap.texts->scratch_prefix,
            [&](OperationJournal& journal) {
                const SwapBounds bounds{drivers, swap.places(journal)};
                // A deployment may run beside SteamVR, but driver folders move only once it has ended.
                refuse_while_steamvr_runs(run_vrpathreg);
                return undo_stranded_swap(files, *swap.texts, *swap.rules, tool, bounds, drivers_folder, journal);
            },
            advice);
    }
    recover_stranded(
        files, drivers_folder, preset_deployment_prefix,
        [&](OperationJournal& journal) {
            return undo_stranded_transaction(files, journal, deployment_places(steamvr_root, journal));
        },
        advice);
    return held;
}

}  // namespace kivrel
