/*
 * Runs preset loading, renaming, binding checks and id making against a temporary folder that
 * holds a small manifest and one binding file. Damaged manifests may load or be refused, but no
 * loaded path may leave the library. Failures are injected through the file layer passed in, and
 * results are then read back through the fixture's ordinary one.
 */
#include "presets/library/library.h"

#include "platform/folder_fixture.h"
#include "presets/faulty_files.h"
#include "presets/library/binding_file.h"
#include "presets/library/preset_id.h"
#include "presets/mutator.h"

namespace kivrel {
namespace {

using testing::StartsWith;

// Preset b's path climbs out of a and back: a/../b/x.json comes to b/x.json, still inside the
// root. The long-path test searches for that text, so the two must change together.
const std::string manifest = R"({"version": 2, "presets": [
  {"id": "a", "display_name": "甲", "app_key": "a", "category": "legacy", "binding_file": "a/binding_config.json",
   "preset_type": "uevr", "uevr": {"profile_name": "G", "files": ["uevr/G/config.txt", "uevr/G/actions.json"]}},
  {"id": "b", "display_name": "乙", "app_key": "b", "category": "legacy", "binding_file": "a/../b/x.json"}]})";

class Library : public InFolder {
protected:
    Library() {
        put("manifest.json", manifest);
        put("a/binding_config.json", R"({"app_key": "a", "controller_type": "kivrels", "category": "legacy"})");
    }

    /// Whether it loaded.
    bool load_stays_inside(std::string_view text) {
        put("manifest.json", text);
        try {
            for (const ControllerPreset& preset : load_controller_presets(files, root)) {
                EXPECT_TRUE(platform::is_inside(preset.binding_path, root)) << text;
                // A preset without a payload yields an empty list; the loop keeps the temporary
                // alive because it binds to its member.
                for (const UevrPresetFile& file : preset.uevr_payload.value_or(UevrPresetPayload{}).files) {
                    EXPECT_TRUE(platform::is_inside(file.path, at(preset.preset_id))) << text;
                }
            }
            return true;
        } catch (const ControllerDeploymentError&) {
            // Only this exception counts as a refusal; another type escapes and fails the test.
            return false;
        }
    }
};

TEST_F(Library, ADamagedManifestLoadsOrIsRefused) {
    Mutator mutator(manifest);
    int loaded = 0;
    for (int round = 0; round < 1500; ++round) loaded += load_stays_inside(mutator.next());
    // Guards against a run in which nearly every mutant is refused and the containment checks see
    // nothing.
    EXPECT_GT(loaded, 50);
    EXPECT_FALSE(load_stays_inside(mebibyte_of("[")));
    std::string long_path = manifest;
    // Each a/../ cancels itself, so the path still leads to b/x.json; either outcome is accepted.
    load_stays_inside(long_path.insert(manifest.find("a/../b"), mebibyte_of("a/../")));
}

TEST_F(Library, AFailedRenameChangesNothing) {
    const auto before = contents();
    // The fault moves one operation later each round, until the rename finishes without meeting
    // it.
    for (int operation = 0;; ++operation) {
        FaultyFiles faulty(operation);
        if (platform::succeeds([&] { rename_controller_preset(faulty, "a", "新", root); })) break;
        ASSERT_EQ(contents(), before) << "operation " << operation;
    }
    EXPECT_EQ(preset_by_id(files, "a", root).display_name, "新");
}

TEST_F(Library, ARebuildThatCannotBeWrittenIsRefused) {
    FaultyFiles faulty(0);
    EXPECT_THAT([&] { load_controller_presets(faulty, at("new")); },
                testing::ThrowsMessage<ControllerDeploymentError>(StartsWith("无法重建手柄映射清单: ")));
}

TEST_F(Library, DiscoveryChecksADriversBinding) {
    const auto check = [&](std::string_view text) { return validate_binding_file_for_discovery(put("b", text), "a"); };
    // Key case matters, and a null category is refused although a missing one passes below.
    const std::map<std::string, std::string> refusals{
        {"[1, 2]", "Kivrels 按键设置必须是 JSON 对象: "},
        {"\xEF\xBB\xBF{}", "Kivrels 按键设置无效: "},
        {"{\"name\": \"\xD3\xCE\"}", "Kivrels 按键设置无效: "},
        {R"({"app_key": "A", "controller_type": "kivrels"})", "按键设置与驱动清单不匹配: "},
        {R"({"app_key": "a", "controller_type": "other"})", "按键设置与驱动清单不匹配: "},
        {R"({"app_key": "a", "controller_type": "kivrels", "category": null})", "按键设置类型无效: "}};
    for (const auto& refusal : refusals) {
        EXPECT_THAT([&] { check(refusal.first); },
                    testing::ThrowsMessage<ControllerDeploymentError>(StartsWith(refusal.second + path_text(at("b")))));
    }
    EXPECT_TRUE(check(R"({"app_key": "a", "controller_type": "kivrels", "x": NaN})").find("x"));
    EXPECT_THAT([&] { validate_binding_file_for_discovery(at("missing"), "a"); },
                throws_os_error(std::errc::no_such_file_or_directory));
}

TEST(UniquePresetId, IsMadeOfTheAppKey) {
    // The plain id and _2 are taken, so _3 is next.
    EXPECT_EQ(unique_preset_id("steam.app.620", {"steam_app_620", "steam_app_620_2"}), "steam_app_620_3");
    EXPECT_EQ(unique_preset_id("__Straße--B__", {}), "strasse_b");
    EXPECT_EQ(unique_preset_id("游戏!", {}), "game");
}

TEST(UniquePresetId, StaysValidForTheLongestKey) {
    std::unordered_set<std::string> used;
    // Twelve rounds reach the suffix _12, so the stem must shrink again when the number gains a
    // digit.
    for (int count = 0; count < 12; ++count) {
        const std::string id = unique_preset_id(std::string(256, 'a'), used);
        EXPECT_EQ(validate_preset_id(id).size(), 64U);
        EXPECT_TRUE(used.insert(id).second);
    }
}

}  // namespace
}  // namespace kivrel
