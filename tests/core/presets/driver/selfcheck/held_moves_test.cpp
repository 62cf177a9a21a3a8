// Another user, who may write the drivers folder as one opened to all users lets him, exchanges a driver folder, or
// the repair's own, with another driver's by name at one of the steps of an undo: of a repair whose registration
// failed, or of the recovery of one that was killed with the new driver in place. The undo moves back and removes
// only the folders that it holds: no file of the other driver goes, nor the binding of the driver that was installed.
#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <iostream>
#include <optional>

#include "presets/acting_files.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/driver/stranded.h"
#include "presets/kill_sweep.h"
#include "presets/own_folder_exchange.h"

namespace kivrel {
namespace {

struct Exchange {
    std::string_view name;
    /// The undo is the recovery of a repair killed with the new driver in place; otherwise that of a repair whose
    /// registration failed.
    bool recovery;
    /// What is exchanged with the other driver's folder: the repair's own folder, else the installed driver's.
    bool own_folder;
    /// Where in its folder the other driver keeps its files: as the repair names the driver that it moves aside, for
    /// an undo that would move back by that name.
    std::string_view other_files_in;
};

constexpr std::array exchanges{
    Exchange{"the new driver, in the recovery", true, false, "."},
    Exchange{"the new driver, in the repair's undo", false, false, "."},
    Exchange{"the own folder, at the aside driver's name, in the recovery", true, true, "kivrels.original"},
    Exchange{"the own folder, at the aside driver's name, in the repair's undo", false, true, "kivrels.original"},
};

class HeldMoves : public SteamVrTree {
protected:
    static constexpr int other_files = 3;

    const Path other_driver = drivers / "otherdriver";

    /// The other driver's files, in whichever folder of `drivers` they lie now.
    int other_driver_files() const { return files_holding("the other driver's", "other-"); }

    /// Whether the binding of the driver that was installed is still in some folder of `drivers`: in the repaired
    /// driver, or in the one put back or kept.
    bool installed_binding_kept() const { return files_holding({}, "installed.json") > 0; }

    /// An undo, on the road asked, of the kind of `exchange`, that exchanges a folder with the other driver's at its
    /// change `step`. False where it ended before that step.
    bool undo_exchanging_at(const Exchange& exchange, int step, bool elevated, int& exchanges_made) {
        lay(exchange);
        bool reached = false;
        ActingFiles acting([&](ActingFiles::Change, const Path&) {
            if (step-- != 0) return;
            reached = true;
            const std::optional<Path> exchanged = exchange.own_folder ? own_folder() : std::optional(driver_root);
            if (exchanged &&
                renameat2(AT_FDCWD, exchanged->c_str(), AT_FDCWD, other_driver.c_str(), RENAME_EXCHANGE) == 0)
                ++exchanges_made;
        });
        ConfinedFiles confined(acting, operation_trees(steamvr, std::nullopt), LinkedRoots::put_there_since);
        platform::FileSystem& used = elevated ? static_cast<platform::FileSystem&>(confined) : acting;
        try {
            if (exchange.recovery) {
                const TreeLock held = recover_interrupted_driver_operations(used, steamvr, {}, vrpathreg.runner());
            } else {
                SelfCheckServices with = services(used);
                with.run_vrpathreg = failing_registration();
                selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, with);
            }
        } catch (const Error&) {
            // Refused or undone: what counts is what it removed.
        }
        return reached;
    }

private:
    void lay(const Exchange& exchange) {
        build();
        if (exchange.recovery) strand_with_new_driver();
        for (int file = 0; file < other_files; ++file) {
            put_at(other_driver / path_from(exchange.other_files_in) / fmt::format("other-{}", file),
                   "the other driver's");
        }
    }

    /// A repair killed just before a registration, once the new driver is in place and the old one aside.
    void strand_with_new_driver() {
        const Path registry_file = root / "registry.txt";
        const auto work = [&](platform::FileSystem& used, const platform::ProcessRunner& run) {
            SelfCheckServices with = services(used);
            with.run_vrpathreg = run;
            selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, with);
        };
        for (int run = 0; run_killed(vrpathreg, registry_file, KillSeam::vrpathreg_run, run, work); ++run) {
            if (platform::read_file(driver_root / "bin" / "win64" / "driver_kivrels.dll") == "packaged") return;
            build();
        }
        FAIL() << "no kill left the new driver in place";
    }

    /// The first registration fails, which the repair undoes.
    platform::ProcessRunner failing_registration() const {
        return [inner = vrpathreg.runner(), failure = vrpathreg.state().failure](const platform::Command& command) {
            return command.arguments.at(0) == "adddriver" ? failure : inner(command);
        };
    }

    /// The repair's own folder, or a killed one's, while there is one.
    std::optional<Path> own_folder() const {
        for (const Path& entry : platform::list_folder(drivers)) {
            if (file_name(entry).starts_with(".kivrels-selfcheck-")) return entry;
        }
        return std::nullopt;
    }

    /// The files below `drivers` named with `prefix`, and holding `bytes` where given.
    int files_holding(const std::optional<std::string_view>& bytes, std::string_view prefix) const {
        int found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drivers)) {
            if (entry.is_regular_file() && file_name(entry.path()).starts_with(prefix) &&
                (!bytes || platform::read_file(entry.path()) == *bytes))
                ++found;
        }
        return found;
    }
};

TEST_F(HeldMoves, AnUndoMovesAndRemovesOnlyTheFoldersThatItHolds) {
    for (const Exchange& exchange : exchanges) {
        for (const bool elevated : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", elevated ? "elevated, " : "", exchange.name));
            int other_lost = 0;
            int binding_lost = 0;
            int exchanges_made = 0;
            int step = 0;
            for (; undo_exchanging_at(exchange, step, elevated, exchanges_made); ++step) {
                const bool other_kept = other_driver_files() == other_files;
                const bool binding_kept = installed_binding_kept();
                other_lost += other_kept ? 0 : 1;
                binding_lost += binding_kept ? 0 : 1;
                EXPECT_TRUE(other_kept && binding_kept)
                    << "exchanged at step " << step << (other_kept ? "" : ": the other driver's files lost")
                    << (binding_kept ? "" : ": the installed driver's binding lost");
            }
            std::cout << (elevated ? "elevated, " : "") << exchange.name << ": exchanged at " << exchanges_made
                      << " of " << step << " steps; other driver's files lost in " << other_lost
                      << ", the installed driver's binding in " << binding_lost << '\n';
        }
    }
}

TEST_F(HeldMoves, ARepairMovesAsideOnlyTheDriverThatItJudged) {
    const OtherDriver other{.drivers = drivers, .own_prefix = ".kivrels-selfcheck-"};
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "direct");
        const std::string tally = other.renaming_sweep(
            "kivrels", "kivrels.original", [&] { build(); },
            [&](platform::FileSystem& acting) {
                ConfinedFiles confined(acting, operation_trees(steamvr, std::nullopt), LinkedRoots::put_there_since);
                const std::string settings = platform::read_file(settings_path);
                try {
                    selfcheck_and_repair_driver(steamvr, path_text(steamvr), package,
                                                services(elevated ? confined : acting));
                } catch (const Error&) {
                    // Refused: SteamVR as it was, and no folder of the repair left.
                    EXPECT_EQ(vrpathreg.state().registrations, std::vector{printed(driver_root)});
                    EXPECT_EQ(platform::read_file(settings_path), settings);
                    EXPECT_TRUE(repair_folders().empty());
                    throw;
                }
            });
        std::cout << (elevated ? "elevated " : "") << "repair, " << tally << '\n';
    }
}

}  // namespace
}  // namespace kivrel

#endif
