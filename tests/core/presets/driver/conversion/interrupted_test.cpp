// A conversion killed at any point, then run again as the user would, and a self-check after it: the next run
// finishes the undo first.
#ifndef _WIN32

#include <algorithm>
#include <iostream>
#include <iterator>

#include "presets/driver/conversion/conversion.h"
#include "presets/driver/conversion/legacy_install.h"
#include "presets/driver/deployment.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/tree_rights.h"

namespace kivrel {
namespace {

class InterruptedConversion : public LegacyInstall {
protected:
    /// With a packaged driver whole enough for a self-check to deploy.
    void lay_with_package() {
        lay();
        for (const std::string_view resource :
             {"resources/input/kivrels_remapping.json", "resources/input/legacy_bindings_kivrels.json",
              "resources/settings/default.vrsettings", "resources/localization/localization.json",
              "resources/driver.vrresources"}) {
            put_file("app/kivrels_driver/" + std::string(resource), "{}");
        }
    }

    /// On the elevated copy's road, with its files confined to the trees that it works on, where `elevated` says so.
    void convert(platform::FileSystem& used, const platform::ProcessRunner& run) {
        ConversionSources with = sources();
        with.run = run;
        ConfinedFiles confined(used, operation_trees(steamvr(), in_base("uevr")), LinkedRoots::put_there_since);
        convert_legacy_controller(elevated ? confined : used, argument(), with, true);
    }

    bool elevated = false;

    /// The refusal of the conversion, unless there was nothing left to convert, and then of the self-check.
    std::string refusal_of_next_runs() {
        try {
            convert(files, registry.runner());
        } catch (const Error& error) {
            if (error.message() != "未检测到需要转换的旧控制器状态") return error.message();
        }
        return refusal_of_selfcheck();
    }

    std::string refusal_of_selfcheck() {
        try {
            selfcheck_and_repair_driver(
                steamvr(), "SteamVR", sources().source_driver,
                {.files = files,
                 .run_vrpathreg = registry.runner(),
                 .running_steamvr_processes = [] { return std::vector<std::string>{}; },
                 .requires_conversion =
                     [&](const Path&) {
                         return scan_legacy_migrator(argument(), sources(), true).requires_conversion;
                     }});
            return {};
        } catch (const Error& error) {
            return error.message();
        }
    }

    /// What went wrong, as the user would see it, once the conversion and a self-check ran after the kill.
    std::vector<std::string> faults() {
        std::vector<std::string> found;
        const std::string refusal = refusal_of_next_runs();
        const Path kivrels = drivers() / "kivrels";
        const Path legacy = drivers() / "simplecontroller";
        if (!binds(kivrels, "kivrels_profile.json", "steam.app.1") &&
            !binds(legacy, "mycontroller_profile.json", "steam.app.1"))
            found.emplace_back("legacy binding lost");
        if (!binds(kivrels, "kivrels_profile.json", "steam.app.3")) found.emplace_back("installed binding lost");
        const bool registered =
            registry.state().registrations == std::vector{FakeVrpathreg::printed(path_text(kivrels))};
        std::ranges::move(outcome_faults(base, refusal, registered, ".kivrels-"), std::back_inserter(found));
        return found;
    }
};

TEST_F(InterruptedConversion, TheNextRunsFinishWhatAKilledOneLeft) {
    for (const bool road : {false, true}) {
        elevated = road;
        const std::string tallies = sweep_kills_on_both_trees({
            .registry = registry,
            .registry_file = root / "registry.txt",
            .lay = [&] { lay_with_package(); },
            .work = [&](platform::FileSystem& used, const platform::ProcessRunner& run) { convert(used, run); },
            .faults = [&] { return faults(); },
        });
        std::cout << (elevated ? "elevated " : "") << "conversion, killed, on each tree:\n" << tallies;
    }
}

// A conversion given a UEVR folder of its own, killed once it has rewritten that folder's profile: a plain
// self-check, and a deployment with another UEVR folder, each finish its undo there, from what its journal recorded.
TEST_F(InterruptedConversion, IsUndoneInTheUevrFolderThatItRecorded) {
    const Path rewritten = in_base("uevr/Game/game.json");
    struct Road {
        std::string_view name;
        std::function<std::string()> refusal;
    };
    const std::vector<Road> roads{
        {"self-check", [&] { return refusal_of_selfcheck(); }},
        {"deployment",
         [&] {
             const Path binding = put_json("library/p/binding_config.json", binding_of("game", "kivrels"));
             try {
                 deploy_preset(files, steamvr(), "SteamVR",
                               {.preset_id = "p",
                                .display_name = "游戏",
                                .app_key = "game",
                                .category = "steamvr_input",
                                .binding_path = binding},
                               {.uevr_root = in_base("other uevr"),
                                .process_state = [](std::string_view) { return ProcessState{}; },
                                .run_vrpathreg = registry.runner()});
                 return std::string();
             } catch (const Error& error) {
                 return error.message();
             }
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        lay_with_package();
        const std::string original = platform::read_file(rewritten);
        for (int kill_at = 0;; ++kill_at) {
            lay_with_package();
            ASSERT_TRUE(
                run_killed(registry, root / "registry.txt", KillSeam::file_operation, kill_at,
                           [&](platform::FileSystem& used, const platform::ProcessRunner& run) { convert(used, run); }))
                << "the conversion ended before it rewrote " << path_text(rewritten);
            if (platform::read_file(rewritten) != original) break;
        }
        EXPECT_THAT(road.refusal(), testing::Not(testing::HasSubstr("上次中断的操作")));
        EXPECT_EQ(platform::read_file(rewritten), original);
        EXPECT_THAT(leftovers(base, ""), testing::IsEmpty());
    }
}

}  // namespace
}  // namespace kivrel

#endif
