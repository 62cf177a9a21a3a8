// Another user, who may write the drivers folder as one opened to all users lets him, exchanges the conversion's own
// folder with another driver's at one of its steps: on either road, no file of the other driver goes.
#ifndef _WIN32

#include <iostream>
#include <utility>

#include "presets/driver/conversion/conversion.h"
#include "presets/driver/conversion/legacy_install.h"
#include "presets/driver/operation_files.h"
#include "presets/own_folder_exchange.h"

namespace kivrel {
namespace {

using ConversionOwnFolderSwap = LegacyInstall;

TEST_F(ConversionOwnFolderSwap, NoFileOfTheDriverExchangedForTheRunsOwnFolderGoes) {
    // The prefix has to be the one that the conversion gives its own folder, or the exchange would
    // not find that folder.
    const OtherDriver other{.drivers = drivers(), .own_prefix = ".kivrels-legacy-conversion-"};
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "direct");
        const std::string tally =
            other.sweep([&] { lay(); },
                        [&](platform::FileSystem& acting) {
                            // Made inside the callback, over the acting files of this very run.
                            // The direct road passes the acting files themselves and leaves it
                            // unused.
                            ConfinedFiles confined(acting, operation_trees(steamvr(), in_base("uevr")),
                                                   LinkedRoots::put_there_since);
                            convert_legacy_controller(elevated ? confined : acting, argument(), sources(), true);
                        });
        // The tally is only printed for the reader; nothing here compares it.
        std::cout << (elevated ? "elevated " : "") << "conversion, " << tally << '\n';
    }
}

TEST_F(ConversionOwnFolderSwap, MovesAsideOnlyTheDriversThatItJudged) {
    const OtherDriver other{.drivers = drivers(), .own_prefix = ".kivrels-legacy-conversion-"};
    // The names are paired by hand because the second does not follow from its folder:
    // simplecontroller is set aside as legacy.original. With two roads each, this makes four
    // sweeps.
    for (const auto& [name, aside_name] :
         {std::pair("kivrels", "kivrels.original"), std::pair("simplecontroller", "legacy.original")}) {
        for (const bool elevated : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", elevated ? "elevated, " : "", name));
            const std::string tally = other.renaming_sweep(
                name, aside_name, [&] { lay(); },
                [&](platform::FileSystem& acting) {
                    ConfinedFiles confined(acting, operation_trees(steamvr(), in_base("uevr")),
                                           LinkedRoots::put_there_since);
                    // A copy, taken inside the callback right before the conversion, so that it
                    // shows the state this run began with and does not change along with the
                    // registry.
                    const auto registered = registry.state().registrations;
                    const Path settings_path = in_base("steam/config/steamvr.vrsettings");
                    const std::string settings = platform::read_file(settings_path);
                    try {
                        // A run that returns normally skips the checks below, which hold only for
                        // a refusal.
                        convert_legacy_controller(elevated ? confined : acting, argument(), sources(), true);
                    } catch (const Error&) {
                        // Refused: SteamVR as it was.
                        EXPECT_EQ(registry.state().registrations, registered);
                        // Compared byte for byte, so settings written anew with the same meaning
                        // but another layout would fail too.
                        EXPECT_EQ(platform::read_file(settings_path), settings);
                        // Passes the refusal on to the sweep with its own type, once the state has
                        // been checked; swallowed here, it would look like a conversion that went
                        // through.
                        throw;
                    }
                });
            std::cout << (elevated ? "elevated " : "") << "conversion, " << tally << '\n';
        }
    }
}

}  // namespace
}  // namespace kivrel

#endif
