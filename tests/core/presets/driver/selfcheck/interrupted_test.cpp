// A repair killed at any point, then run again as the user would: the next run finishes the undo first.
#ifndef _WIN32

#include <iostream>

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
        const bool names_kept_folder = refusal.find(".kivrels-selfcheck-") != std::string::npos;
        if (!refusal.empty() && !names_kept_folder) found.push_back("refused: " + refusal.substr(0, 60));
        if (!registered && !names_kept_folder) found.emplace_back("unregistered");
        if (!leftovers(base, refusal).empty()) found.emplace_back("left behind");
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
