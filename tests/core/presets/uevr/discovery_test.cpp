/*
 * Runs the discovery of UEVR presets over a folder laid out like a Steam installation, with the
 * sample profile, an account's binding and a client log that names the profile's manifest. The
 * tests then remove or damage one of these at a time and look at the presets and warnings that
 * come back. The last test checks only that long config texts are refused without repeated
 * searching.
 */
#include "presets/uevr/discovery.h"

#include <gmock/gmock.h>

#include "presets/mutator.h"
#include "presets/steam/accounts.h"
#include "presets/uevr/profile_text.h"
#include "presets/uevr/sample_profile.h"

namespace kivrel {
namespace {

class Discovery : public SampleProfile {
protected:
    // The base has already written the profile. These two add what ties it to a game: a binding
    // saved for account 1 and a log that links steam.app.1 to the manifest.
    Discovery() {
        write(account_binding_path(root.path(), "1"), binding_text);
        write(log, log_naming(path_text(profile / "actions.json")));
    }

    static std::string log_naming(const std::string& manifest) {
        return "App key after connect message:steam.app.1\r\nSetActionManifest: Action Manifest Path set to '" +
               manifest + "'\r\n";
    }

    // The SteamVR folder is never created here; its path leads discovery to the root, where the
    // log and the account's files lie.
    UevrDiscovery discover() const {
        return discover_cached_uevr_presets(
            root.path() / "steamapps" / "common" / "SteamVR",
            {.uevr_root = profile.parent_path(), .staging_root = [&] { return root.path() / "staging"; }});
    }

    const Path log = root.path() / "logs" / "vrclient_Game.txt";
};

TEST_F(Discovery, CompletesAProfileWithTheSystemsLineEnd) {
    // With the profile's own binding gone, discovery has to supply one from the account's binding,
    // and without a warning.
    platform::local_files().remove(profile / path_from("绑定.json"));
    const UevrDiscovery found = discover();
    EXPECT_THAT(found.warnings, testing::IsEmpty());
    ASSERT_EQ(found.presets.size(), 1U);
    EXPECT_THAT(platform::read_file(found.presets[0].payload.files.at(0).path),
                testing::EndsWith("}" + std::string(platform::line_end())));
}

TEST_F(Discovery, GivesAPresetOrAWarningForADamagedManifest) {
    Mutator mutator{std::string(manifest_text)};
    for (int round = 0; round < 200; ++round) {
        write(profile / "actions.json", mutator.next());
        const UevrDiscovery found = discover();
        // The one profile must be accounted for exactly once: neither dropped in silence nor
        // reported both ways.
        EXPECT_EQ(found.presets.size() + found.warnings.size(), 1U);
    }
}

TEST_F(Discovery, IsNotMisledByADamagedLog) {
    Mutator mutator(platform::read_file(log));
    for (int round = 0; round < 200; ++round) {
        write(log, mutator.next());
        // Finding nothing is allowed here; naming any other profile is not.
        for (const DiscoveredUevrPreset& preset : discover().presets) EXPECT_EQ(preset.payload.profile_name, "Game");
    }
    // A path of over a mebibyte must lead to no preset, and not to an exception.
    write(log, log_naming(mebibyte_of("a/") + "actions.json"));
    EXPECT_THAT(discover().presets, testing::IsEmpty());
}

TEST(OpenVrConfig, IsSearchedInLinearTime) {
    for (const std::string& text : {mebibyte_of("\n"), mebibyte_of(" "), mebibyte_of("Frontend_RequestedRuntime\n=\n"),
                                    "Frontend_RequestedRuntime" + mebibyte_of("\n")}) {
        EXPECT_THROW(validate_openvr_config(text), UevrPresetError);
    }
}

}  // namespace
}  // namespace kivrel
