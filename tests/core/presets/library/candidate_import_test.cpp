#include "presets/library/candidate_import.h"

#include <fmt/format.h>

#include "platform/folder_fixture.h"
#include "presets/deployment_error.h"
#include "presets/fault_sweep.h"
#include "presets/faulty_files.h"
#include "presets/library/library.h"
#ifndef _WIN32
#include <iostream>

#include "presets/kill_sweep.h"
#endif

namespace kivrel {
namespace {

std::string binding(std::string_view app_key) {
    return fmt::format(R"({{"app_key": "{}", "category": "steamvr_input", "controller_type": "kivrels",
        "bindings": {{"/actions/main": {{"sources": [{{"path": "/user/hand/left/input/x", "mode": "button",
        "inputs": {{"click": {{"output": "/actions/main/in/jump"}}}}}}]}}}}}})",
                       app_key);
}

/// A library that holds a UEVR preset and a plain one, and candidates that replace both and add a third.
class CandidateImport : public InFolder {
protected:
    CandidateImport() {
        put("library/manifest.json", R"({"version": 2, "presets": [
            {"id": "a", "display_name": "甲", "app_key": "a", "category": "steamvr_input",
             "binding_file": "a/binding_config.json", "preset_type": "uevr",
             "uevr": {"profile_name": "Old",
                      "files": ["uevr/Old/config.txt", "uevr/Old/actions.json", "uevr/Old/kivrels.json"]}},
            {"id": "b", "display_name": "乙", "app_key": "b", "category": "steamvr_input",
             "binding_file": "b/binding_config.json"}]})");
        put("library/a/binding_config.json", binding("a"));
        profile("library/a/uevr/Old");
        put("library/a/uevr/Old/stray/left.txt", "stray");
        put("library/b/binding_config.json", binding("b") + "\r\n");
        selection.candidates = {candidate("a", uevr_payload("sources/New")), candidate("b"),
                                candidate("c", uevr_payload("sources/Third"))};
        selection.selected_app_keys = {"a", "b", "c"};
    }

    void profile(std::string_view place) {
        put(fmt::format("{}/config.txt", place), "Frontend_RequestedRuntime=openvr_api.dll\r\n");
        put(fmt::format("{}/actions.json", place), R"({"actions": [{"name": "/actions/main/in/Jump",
            "type": "boolean"}], "action_sets": [{"name": "/actions/main", "usage": "single"}],
            "default_bindings": [{"controller_type": "kivrels", "binding_url": "kivrels.json"}]})");
        put(fmt::format("{}/kivrels.json", place), R"({"controller_type": "kivrels", "bindings": {}})");
    }

    UevrPresetPayload uevr_payload(std::string_view place) {
        profile(place);
        return {file_name(at(place)),
                {{"actions.json", at(place) / "actions.json"},
                 {"config.txt", at(place) / "config.txt"},
                 {"kivrels.json", at(place) / "kivrels.json"}}};
    }

    ControllerPresetImportCandidate candidate(std::string_view app_key,
                                              std::optional<UevrPresetPayload> payload = std::nullopt) {
        return {.display_name = fmt::format("新{}", app_key),
                .app_key = std::string(app_key),
                .category = "steamvr_input",
                .binding_path = put(fmt::format("sources/{}.json", app_key), binding(app_key)),
                .preset_type = payload ? "uevr" : "steamvr",
                .uevr_payload = std::move(payload)};
    }

    ControllerPresetImportResult apply(platform::FileSystem& with) {
        return apply_controller_preset_candidates(with, selection, at("library"), {});
    }

    void reset(const std::map<Path, std::string>& tree) {
        files.remove_tree(at("library"));
        for (const auto& [path, bytes] : tree) put(path_text(path.lexically_relative(root)), bytes);
    }

#ifndef _WIN32
    Path killed_with_a_kept_folder(const Tree& before);
#endif

    CandidateSelection selection;
};

TEST_F(CandidateImport, EndsImportedOrAsBeforeOrWithEveryOriginalKept) {
    const FaultSweep sweep{.keep_prefix = ".kivrels-preset-import-",
                           .incomplete = "；预设导入回滚不完整（恢复目录：",
                           .look = [&] { return contents(); },
                           .lay = [&](const Tree& before) { reset(before); },
                           .change = [&](platform::FileSystem& with) { apply(with); }};
    EXPECT_GT(sweep_file_faults(sweep), 20);
    const std::vector<ControllerPreset> presets = load_controller_presets(files, at("library"));
    ASSERT_EQ(presets.size(), 3U);
    for (const ControllerPreset& preset : presets) EXPECT_EQ(preset.availability_error, "") << preset.preset_id;
    EXPECT_EQ(presets[0].uevr_payload->profile_name, "New");
    EXPECT_FALSE(platform::exists(at("library/a/uevr/Old")));
}

// A process killed at any file operation changes nothing more: every later operation fails, the undo's too. The
// library must load with every preset in it at each such point, as the old one or the new.
TEST_F(CandidateImport, LeavesEveryPresetAvailableWhereverItIsKilled) {
    const Tree before = contents();
    for (int operation = 0;; ++operation) {
        reset(before);
        FaultyFiles killed(operation, FaultyFiles::Fault::lasting);
        try {
            apply(killed);
        } catch (const Error&) {
            EXPECT_TRUE(killed.has_failed());
        }
        const std::vector<ControllerPreset> presets = load_controller_presets(files, at("library"));
        for (const ControllerPreset& preset : presets) {
            EXPECT_EQ(preset.availability_error, "") << preset.preset_id << " killed at operation " << operation;
        }
        EXPECT_GE(presets.size(), 2U) << "operation " << operation;
        if (!killed.has_failed() || testing::Test::HasFailure()) break;
    }
}

#ifndef _WIN32
/// Where an import, killed at its first point after it began to change the library, left its kept folder; the
/// library was laid as `before` first.
Path CandidateImport::killed_with_a_kept_folder(const Tree& before) {
    FakeVrpathreg unused;
    const auto work = [&](platform::FileSystem& used, const platform::ProcessRunner&) { apply(used); };
    const auto kept_folder = [&]() -> std::optional<Path> {
        for (const Path& entry : platform::list_folder(at("library"))) {
            if (file_name(entry).starts_with(".kivrels-preset-import-") &&
                readable(entry / "journal.json").find(R"("changing")") != std::string::npos)
                return entry;
        }
        return std::nullopt;
    };
    for (int point = 0; !kept_folder(); ++point) {
        reset(before);
        EXPECT_TRUE(run_killed(unused, at("registry.txt"), KillSeam::file_operation, point, work));
    }
    return *kept_folder();
}

// An import's kept folder in the library that another user owns: whoever made it could have it restore their bytes
// into the library. The next import refuses it by name and changes nothing.
TEST_F(CandidateImport, RecoversOnlyAKeptFolderThatThisUserOwns) {
    if (geteuid() != 0) GTEST_SKIP() << "Only root can give a folder to another user.";
    const Path kept = killed_with_a_kept_folder(contents());
    ASSERT_EQ(lchown(kept.c_str(), 65534, 65534), 0);
    // All but the lock, which the refusing run takes.
    const auto unlocked = [&] {
        Tree found = contents();
        found.erase(at("library/.kivrels-lock"));
        return found;
    };
    const Tree left = unlocked();
    try {
        apply(files);
        ADD_FAILURE() << "no refusal";
    } catch (const ControllerDeploymentError& error) {
        EXPECT_THAT(error.message(), testing::HasSubstr("（恢复目录：" + path_text(kept) + "，"));
        EXPECT_THAT(error.message(), testing::HasSubstr("属于用户 nobody"));
    }
    EXPECT_EQ(unlocked(), left);
}

// Killed anywhere, on its way or in its undo, then run again: every preset is in the library, as imported, and loads,
// and nothing of the killed run is left. The import writes only the library and keeps its originals there, and this
// tree holds no SteamVR, so a self-check has nothing of it to find: the library is what must come out whole.
TEST_F(CandidateImport, TheNextRunFinishesWhatAKilledOneLeft) {
    const Tree before = contents();
    FakeVrpathreg unused;
    const KillTally tally = sweep_kills({
        .registry = unused,
        .registry_file = at("registry.txt"),
        .lay = [&] { reset(before); },
        .work = [&](platform::FileSystem& used, const platform::ProcessRunner&) { apply(used); },
        .faults =
            [&] {
                std::vector<std::string> found;
                std::string refusal;
                try {
                    apply(files);
                } catch (const Error& error) {
                    refusal = error.message();
                    found.push_back("refused: " + refusal.substr(0, 60));
                }
                const std::vector<ControllerPreset> presets = load_controller_presets(files, at("library"));
                if (presets.size() != 3 || std::ranges::any_of(presets, [](const ControllerPreset& preset) {
                        return !preset.availability_error.empty();
                    }))
                    found.emplace_back("preset lost");
                const auto first = std::ranges::find(presets, "a", &ControllerPreset::preset_id);
                if (first == presets.end() || !first->uevr_payload || first->uevr_payload->profile_name != "New")
                    found.emplace_back("not imported");
                if (!leftovers(root, refusal).empty()) found.emplace_back("left behind");
                return found;
            },
        .undo = {.replaced_file = "manifest.json"},
    });
    std::cout << "import, killed: " << tally.text() << '\n';
}

// An import that makes the library folder keeps its originals in it, as any other does: the next one finds them there.
TEST_F(CandidateImport, TheNextRunFinishesWhatAKilledOneLeftBesideANewLibrary) {
    files.remove_tree(at("library"));
    const Tree before = contents();
    FakeVrpathreg unused;
    sweep_kills({
        .registry = unused,
        .registry_file = at("registry.txt"),
        .lay =
            [&] {
                reset(before);
                files.remove_tree(at("library"));
            },
        .work = [&](platform::FileSystem& used, const platform::ProcessRunner&) { apply(used); },
        .faults =
            [&] {
                std::string refusal;
                try {
                    apply(files);
                } catch (const Error& error) {
                    refusal = error.message();
                }
                std::vector<std::string> found = outcome_faults(root, refusal, true);
                if (load_controller_presets(files, at("library")).size() != 3) found.emplace_back("not imported");
                return found;
            },
        .undo = {.replaced_file = "manifest.json"},
    });
}

// Another user may make folders above the library, as anyone may in the root of a Windows system drive. One there
// that looks like a killed import's, in the midst of its change, with the library's own files in its index and the
// planter's bytes as their originals, is never read, moved or removed; nor does one that cannot be opened stop an
// import. Here it is what a killed import left, moved up and given to another user.
TEST_F(CandidateImport, NeverTouchesAFolderAboveTheLibrary) {
    const Tree before = contents();
    const Path kept = killed_with_a_kept_folder(before);
    const Path planted = root / file_name(kept);
    std::filesystem::rename(kept, planted);
    const Json index = parse_json(platform::read_file(planted / "index.json"), JsonDialect::python);
    for (const Json& entry : *index.if_array()) {
        if (const std::string* copy = entry.get("copy").if_text()) files.write(planted / path_from(*copy), "planted");
    }
    reset(before);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    const auto planted_files = [&] {
        Tree found;
        if (!platform::is_folder(planted)) return found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(planted))
            found[entry.path()] = entry.is_directory() ? "/" : platform::read_file(entry.path());
        return found;
    };
    const Tree left = planted_files();
    const auto imported = [&] {
        const std::vector<ControllerPreset> presets = load_controller_presets(files, at("library"));
        return presets.size() == 3 && std::ranges::all_of(presets, [](const ControllerPreset& preset) {
                   return preset.availability_error.empty();
               });
    };

    EXPECT_NO_THROW(EXPECT_EQ(apply(files).overwritten_count, 2));
    EXPECT_TRUE(imported());
    EXPECT_EQ(planted_files(), left);

    // As another user, to whom the planted folder cannot be opened.
    reset(before);
    std::filesystem::permissions(planted, std::filesystem::perms::none);
    std::filesystem::permissions(root, std::filesystem::perms::all);
    for (const Path& mine : {at("library"), at("sources")}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mine))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(exit_code_as_another_user([&] {
                  try {
                      apply(files);
                      return 0;
                  } catch (...) {
                      return 1;
                  }
              }),
              0);
    EXPECT_TRUE(imported());
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    EXPECT_EQ(planted_files(), left);
}

// A second import while one is on its way: it waits for the first, or refuses as another operation runs. What it
// reports as added stays, and so does what the first imports.
TEST_F(CandidateImport, TwoAtOnceEndWithEveryPresetOrTheOneRefusal) {
    FakeVrpathreg unused;
    PausedChild first(unused, at("registry.txt"), 0,
                      [&](platform::FileSystem& used, const platform::ProcessRunner&) { apply(used); });
    ASSERT_TRUE(first.reached());
    CandidateSelection second{.candidates = {candidate("d")}, .selected_app_keys = {"d"}};
    std::string refusal;
    std::vector<std::string> expected = {"a", "b", "c"};
    try {
        EXPECT_EQ(apply_controller_preset_candidates(files, second, at("library"), {.lock_wait = {}}).added_count, 1);
        expected.emplace_back("d");
    } catch (const ControllerDeploymentError& error) {
        refusal = error.message();
    }
    EXPECT_EQ(refusal, "另一个操作正在进行中，请等它结束后重试: " + path_text(at("library")));
    EXPECT_TRUE(first.finish());
    std::vector<std::string> ids;
    for (const ControllerPreset& preset : load_controller_presets(files, at("library"))) {
        EXPECT_EQ(preset.availability_error, "") << preset.preset_id;
        ids.push_back(preset.preset_id);
    }
    EXPECT_THAT(ids, testing::UnorderedElementsAreArray(expected));
    apply_controller_preset_candidates(files, second, at("library"), {});
    EXPECT_EQ(load_controller_presets(files, at("library")).size(), 4U);
    EXPECT_EQ(leftovers(root, ""), std::vector<Path>{});
}

// The same beside a renaming, which writes the manifest as it read it.
TEST_F(CandidateImport, BesideARenamingEndsWithBothOrTheOneRefusal) {
    FakeVrpathreg unused;
    PausedChild renaming(unused, at("registry.txt"), 0,
                         [&](platform::FileSystem& used, const platform::ProcessRunner&) {
                             rename_controller_preset(used, "b", "新名", at("library"));
                         });
    ASSERT_TRUE(renaming.reached());
    CandidateSelection added{.candidates = {candidate("d")}, .selected_app_keys = {"d"}};
    std::string refusal;
    try {
        apply_controller_preset_candidates(files, added, at("library"), {.lock_wait = {}});
    } catch (const ControllerDeploymentError& error) {
        refusal = error.message();
    }
    EXPECT_EQ(refusal, "另一个操作正在进行中，请等它结束后重试: " + path_text(at("library")));
    EXPECT_TRUE(renaming.finish());
    const std::vector<ControllerPreset> presets = load_controller_presets(files, at("library"));
    EXPECT_EQ(presets.size(), refusal.empty() ? 3U : 2U);
    EXPECT_EQ(preset_by_id(files, "b", at("library")).display_name, "新名");
}
#endif

// The library folder is made by the import, and goes again with whatever fails.
TEST_F(CandidateImport, IntoANewLibraryFolderEndsImportedOrAsBefore) {
    files.remove_tree(at("library"));
    selection.candidates.pop_back();
    selection.selected_app_keys = {"a", "b"};
    const auto tree = [&] {
        Tree found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            found[entry.path()] = entry.is_directory() ? "/" : platform::read_file(entry.path());
        }
        return found;
    };
    const FaultSweep sweep{.keep_prefix = ".kivrels-preset-import-",
                           .incomplete = "；预设导入回滚不完整（恢复目录：",
                           .look = tree,
                           .lay =
                               [&](const Tree& before) {
                                   files.remove_tree(at("library"));
                                   for (const Path& left : platform::list_folder(root)) {
                                       if (file_name(left).starts_with(".kivrels-preset-import-"))
                                           files.remove_tree(left);
                                   }
                                   for (const auto& [path, bytes] : before) {
                                       if (bytes == "/") continue;
                                       files.create_folders(path.parent_path());
                                       files.write(path, bytes);
                                   }
                               },
                           .change = [&](platform::FileSystem& with) { apply(with); }};
    EXPECT_GT(sweep_file_faults(sweep), 10);
    EXPECT_EQ(load_controller_presets(files, at("library")).size(), 2U);
}

}  // namespace
}  // namespace kivrel
