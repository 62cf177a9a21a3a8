// A repair killed at any point, then run again as the user would: the next run finishes the undo first.
#ifndef _WIN32

#include <algorithm>
#include <iostream>
#include <iterator>

#include "presets/deployment_error.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/tree_rights.h"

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
    const std::string tallies = sweep_kills_on_both_trees({
        .registry = vrpathreg,
        .registry_file = root / "registry.txt",
        .lay = [&] { build(); },
        .work = [&](platform::FileSystem& used, const platform::ProcessRunner& run) { repair(used, run); },
        .faults = [&] { return faults(); },
    });
    std::cout << "self-check, killed, on each tree:\n" << tallies;
}

// Killed with the installed driver moved aside; then two repairs at once. The first finishes the undo and repairs;
// the second waits for it, or refuses as another operation runs: neither installs a driver without the user's
// binding, and every later repair succeeds.
TEST_F(InterruptedSelfCheck, TwoRunsAfterAKillEndWithTheBindingsOrTheOneRefusal) {
    const Path registry_file = root / "registry.txt";
    const auto work = [&](platform::FileSystem& used, const platform::ProcessRunner& run) { repair(used, run); };
    int point = 0;
    for (;; ++point) {
        build();
        ASSERT_TRUE(run_killed(vrpathreg, registry_file, KillSeam::file_operation, point, work));
        if (!platform::exists(driver_root)) break;
    }
    PausedChild first(vrpathreg, registry_file, 0, work);
    ASSERT_TRUE(first.reached());
    SelfCheckServices second = services(files);
    second.lock_wait = {};
    std::string refusal;
    try {
        selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, second);
    } catch (const ControllerDeploymentError& error) {
        refusal = error.message();
    }
    EXPECT_EQ(refusal, "另一个操作正在进行中，请等它结束后重试: " + path_text(drivers))
        << "the second run, killed at operation " << point;
    EXPECT_TRUE(first.finish());
    EXPECT_TRUE(binds(driver_root, "kivrels_profile.json", "steam.app.installed"));
    EXPECT_EQ(refusal_of_repair(), "");
    EXPECT_TRUE(binds(driver_root, "kivrels_profile.json", "steam.app.installed"));
    EXPECT_EQ(vrpathreg.state().registrations, std::vector{printed(driver_root)});
    EXPECT_EQ(leftovers(base, ""), std::vector<Path>{});
}

}  // namespace
}  // namespace kivrel

#endif
