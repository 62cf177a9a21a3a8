// A repair killed at any point on either road, the user's own or the elevated copy's with its files confined to the
// trees that it works on, then run again on either road: whichever road left it, the next run finishes the undo.
#ifndef _WIN32

#include <algorithm>
#include <iostream>
#include <iterator>

#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/kill_sweep.h"

namespace kivrel {
namespace {

enum class Road { direct, elevated };

struct Roads {
    Road killed;
    Road next;
};

class SelfCheckOnBothRoads : public SteamVrTree, public testing::WithParamInterface<Roads> {
protected:
    void repair(Road road, platform::FileSystem& used, const platform::ProcessRunner& run) const {
        // Built on either road but used only on the elevated one. It wraps `used`, so a kill set
        // there can reach both roads.
        ConfinedFiles confined(used, operation_trees(steamvr, std::nullopt), LinkedRoots::put_there_since);
        SelfCheckServices with = services(road == Road::direct ? used : confined);
        // Replaces the fixture's runner, so that the killed run goes through the one that the
        // sweep hands to it.
        with.run_vrpathreg = run;
        selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, with);
    }

    // Runs the repair again on the second road, with nothing set to kill it, and only then judges
    // the tree.
    std::vector<std::string> faults() const {
        std::vector<std::string> found;
        std::string refusal;
        try {
            repair(GetParam().next, platform::local_files(), vrpathreg.runner());
        } catch (const Error& error) {
            // A refusal is not yet a fault: outcome_faults weighs it together with the state left.
            // It stays empty when the repair succeeds.
            refusal = error.message();
        }
        if (!binds(driver_root, "kivrels_profile.json", "steam.app.installed")) found.emplace_back("binding lost");
        // The whole list must match: a second entry counts as wrong just as a missing one does.
        const bool registered = vrpathreg.state().registrations == std::vector{printed(driver_root)};
        std::ranges::move(outcome_faults(base, refusal, registered), std::back_inserter(found));
        return found;
    }
};

TEST_P(SelfCheckOnBothRoads, TheNextRunFinishesWhatAKilledOneLeft) {
    // The killed run takes the first road of the parameter, and faults() the second.
    const KillTally tally = sweep_kills({
        .registry = vrpathreg,
        .registry_file = root / "registry.txt",
        .lay = [&] { build(); },
        .work = [&](platform::FileSystem& used,
                    const platform::ProcessRunner& run) { repair(GetParam().killed, used, run); },
        .faults = [&] { return faults(); },
    });
    std::cout << "self-check, killed: " << tally.text() << '\n';
}

// Direct then direct is left out here, since InterruptedSelfCheck sweeps that pair.
INSTANTIATE_TEST_SUITE_P(Roads, SelfCheckOnBothRoads,
                         testing::Values(Roads{Road::elevated, Road::elevated}, Roads{Road::elevated, Road::direct},
                                         Roads{Road::direct, Road::elevated}),
                         [](const testing::TestParamInfo<Roads>& each) {
                             // Names each case by its roads, such as ElevatedThenDirect for a kill
                             // on the elevated road followed by a direct run.
                             const auto name = [](Road road) { return road == Road::direct ? "Direct" : "Elevated"; };
                             return std::string(name(each.param.killed)) + "Then" + name(each.param.next);
                         });

}  // namespace
}  // namespace kivrel

#endif
