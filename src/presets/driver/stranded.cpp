#include "presets/driver/stranded.h"

#include "presets/driver/conversion/conversion.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/library/file_transaction.h"
#include "presets/steam/processes.h"

namespace kivrel {

TreeLock recover_interrupted_driver_operations(platform::FileSystem& files, const Path& steamvr_root,
                                               const platform::ProcessRunner& run_vrpathreg,
                                               std::chrono::milliseconds wait) {
    const Path drivers = steamvr_root / "drivers";
    TreeLock held(drivers, wait);
    const Vrpathreg tool(steamvr_root, run_vrpathreg);
    const auto swaps = {std::pair{&selfcheck_swap_texts(), &selfcheck_registrations()},
                        std::pair{&conversion_swap_texts(), &conversion_registrations()}};
    for (const auto& [texts, rules] : swaps) {
        recover_stranded(files, drivers, texts->scratch_prefix, [&](OperationJournal& journal) {
            // A deployment may run beside SteamVR, but driver folders move only once it has ended.
            refuse_while_steamvr_runs(run_vrpathreg);
            return undo_stranded_swap(files, *texts, *rules, tool, journal);
        });
    }
    recover_stranded(files, drivers, preset_deployment_prefix,
                     [&](OperationJournal& journal) { return undo_stranded_transaction(files, journal); });
    return held;
}

}  // namespace kivrel
