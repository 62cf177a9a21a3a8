// Another user, who may write the drivers folder as one opened to all users lets him, exchanges the repair's own
// folder with another driver's at one of its steps: on either road, no file of the other driver goes.
#ifndef _WIN32

#include <iostream>
#include <optional>

#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/own_folder_exchange.h"

namespace kivrel {
namespace {

using OwnFolderSwap = SteamVrTree;

TEST_F(OwnFolderSwap, NoFileOfTheDriverExchangedForTheRunsOwnFolderGoes) {
    const OtherDriver other{.drivers = drivers, .own_prefix = ".kivrels-selfcheck-"};
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "direct");
        const std::string tally = other.sweep([&] { build(); },
                                              [&](platform::FileSystem& acting) {
                                                  ConfinedFiles confined(acting, operation_trees(steamvr, std::nullopt),
                                                                         LinkedRoots::put_there_since);
                                                  selfcheck_and_repair_driver(steamvr, path_text(steamvr), package,
                                                                              services(elevated ? confined : acting));
                                              });
        std::cout << (elevated ? "elevated " : "") << "self-check, " << tally << '\n';
    }
}

}  // namespace
}  // namespace kivrel

#endif
