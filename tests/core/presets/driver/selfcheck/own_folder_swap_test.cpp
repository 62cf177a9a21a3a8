// Another user, who may write the drivers folder as one opened to all users lets him, exchanges the repair's own
// folder with another driver's at one of its steps: on either road, no file of the other driver goes.
#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>

#include <iostream>
#include <optional>

#include "presets/acting_files.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/steamvr_tree.h"

namespace kivrel {
namespace {

class OwnFolderSwap : public SteamVrTree {
protected:
    /// The other driver's files, in whichever folder of `drivers` they lie now.
    int other_driver_files() const {
        int found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drivers)) {
            if (entry.is_regular_file() && file_name(entry.path()).starts_with("other-"))
                found += platform::read_file(entry.path()) == "the other driver's" ? 1 : 0;
        }
        return found;
    }

    static constexpr int other_files = 3;

    /// A repair, on the road asked, that exchanges its own folder with the other driver's at its change `step`,
    /// where it has one by then. False where it ended before that step.
    bool repair_exchanging_at(int step, bool elevated, int& exchanges) {
        build();
        for (int file = 0; file < other_files; ++file)
            put_at(drivers / "otherdriver" / fmt::format("other-{}", file), "the other driver's");
        bool reached = false;
        ActingFiles acting([&](ActingFiles::Change, const Path&) {
            if (step-- != 0) return;
            reached = true;
            const std::optional<Path> own = own_folder();
            if (own &&
                renameat2(AT_FDCWD, own->c_str(), AT_FDCWD, (drivers / "otherdriver").c_str(), RENAME_EXCHANGE) == 0)
                ++exchanges;
        });
        ConfinedFiles confined(acting, operation_trees(steamvr, std::nullopt), LinkedRoots::put_there_since);
        platform::FileSystem& used = elevated ? static_cast<platform::FileSystem&>(confined) : acting;
        try {
            selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, services(used));
        } catch (const Error&) {
            // Refused or undone: what counts is what it removed.
        }
        return reached;
    }

    /// The repair's own folder, while it has one.
    std::optional<Path> own_folder() const {
        for (const Path& entry : platform::list_folder(drivers)) {
            if (file_name(entry).starts_with(".kivrels-selfcheck-")) return entry;
        }
        return std::nullopt;
    }
};

TEST_F(OwnFolderSwap, NoFileOfTheDriverExchangedForTheRunsOwnFolderGoes) {
    for (const bool elevated : {false, true}) {
        int losses = 0;
        int exchanges = 0;
        int step = 0;
        for (; repair_exchanging_at(step, elevated, exchanges); ++step) {
            if (other_driver_files() != other_files) {
                ++losses;
                ADD_FAILURE() << (elevated ? "elevated, " : "") << "exchanged at step " << step;
            }
        }
        std::cout << (elevated ? "elevated " : "") << "self-check, own folder exchanged at " << exchanges << " of "
                  << step << " steps: other driver's files lost in " << losses << '\n';
    }
}

}  // namespace
}  // namespace kivrel

#endif
