// A repair killed at any point, then run again as the user would: the next run finishes the undo first.
#ifndef _WIN32

#include <algorithm>
#include <iostream>
#include <iterator>

#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/kill_sweep.h"

namespace kivrel {
namespace {

class InterruptedSelfCheck : public SteamVrTree {
protected:
    void repair(platform::FileSystem& used, const platform::ProcessRunner& run) const {
        SelfCheckServices with = services(used);
        with.run_vrpathreg = run;
        selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, with);
    }

    /// The text of the refusal, or nothing.
    std::string refusal_of_repair() const {
        try {
            repair(platform::local_files(), vrpathreg.runner());
            return {};
        } catch (const Error& error) {
            return error.message();
        }
    }

    /// What went wrong, as the user would see it, once the repair ran again after the kill.
    std::vector<std::string> faults() const {
        std::vector<std::string> found;
        const std::string refusal = refusal_of_repair();
        if (!binds(driver_root, "kivrels_profile.json", "steam.app.installed")) found.emplace_back("binding lost");
        const bool registered = vrpathreg.state().registrations == std::vector{printed(driver_root)};
        std::ranges::move(outcome_faults(base, refusal, registered, ".kivrels-selfcheck-"), std::back_inserter(found));
        return found;
    }
};

TEST_F(InterruptedSelfCheck, TheNextRunFinishesWhatAKilledOneLeft) {
    const KillTally tally = sweep_kills({
        .registry = vrpathreg,
        .registry_file = root / "registry.txt",
        .lay = [&] { build(); },
        .work = [&](platform::FileSystem& used, const platform::ProcessRunner& run) { repair(used, run); },
        .faults = [&] { return faults(); },
    });
    std::cout << "self-check, killed: " << tally.text() << '\n';
}

}  // namespace
}  // namespace kivrel

#endif
