#include "presets/driver/deployment.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "presets/acting_files.h"
#include "presets/deployment_error.h"
#include "presets/driver/elevated_request.h"
#include "presets/driver/elevated_run.h"
#include "presets/driver/fake_vrpathreg.h"
#include "presets/driver/operation_files.h"
#include "presets/fault_sweep.h"
#include "presets/faulty_files.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#ifndef _WIN32
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/driver/stranded.h"
#include "presets/tree_rights.h"
#endif

namespace kivrel {
namespace {

std::string binding(std::string_view app_key, std::string_view name) {
    return fmt::format(R"({{"app_key": "{}", "category": "steamvr_input", "controller_type": "kivrels", "name": "{}",
        "bindings": {{"/actions/main": {{"sources": [{{"path": "/user/hand/left/input/x", "mode": "button",
        "inputs": {{"click": {{"output": "/actions/main/in/jump"}}}}}}]}}}}}})",
                       app_key, name);
}

/// An installed, registered driver that holds an older copy of a UEVR preset, whose profile folder does not exist
/// yet. On Linux the tree lies below "C:", as vrpathreg's paths are read from their drive letter on.
class Deployment : public InFolder {
public:
    ~Deployment() override { std::filesystem::current_path(previous_folder); }

protected:
    Deployment() {
        std::filesystem::current_path(root);
        put(in_steamvr("bin/win64/vrpathreg.exe"), "");
        put(in_steamvr("drivers/kivrels/driver.vrdrivermanifest"), R"({"name": "kivrels"})");
        put(in_steamvr("drivers/kivrels/bin/win64/driver_kivrels.dll"), "MZ");
        put(input("kivrels_profile.json"), R"({"jsonid": "input_profile", "controller_type": "kivrels",
            "default_bindings": [{"app_key": "game", "binding_url": "old.json", "extra": 1}, "stray",
                                 {"app_key": "other", "binding_url": "other.json"}], "last": true})");
        put(input("kivrel_p_binding.json"), binding("game", "旧"));
        registry.state().registrations = {path_text(steamvr / "drivers" / "kivrels")};
        put("library/p/binding_config.json", binding("game", "新"));
        put("library/p/uevr/Game/config.txt", "Frontend_RequestedRuntime=openvr_api.dll\r\n");
        put("library/p/uevr/Game/actions.json", R"({"actions": [{"name": "/actions/main/in/Jump",
            "type": "boolean"}], "action_sets": [{"name": "/actions/main", "usage": "single"}],
            "default_bindings": [{"controller_type": "kivrels", "binding_url": "kivrels.json"}]})");
        put("library/p/uevr/Game/kivrels.json", R"({"controller_type": "kivrels", "bindings": {}})");
        files.create_folders(at("UnrealVRMod"));
        preset.uevr_payload = UevrPresetPayload{"Game",
                                                {{"actions.json", at("library/p/uevr/Game/actions.json")},
                                                 {"config.txt", at("library/p/uevr/Game/config.txt")},
                                                 {"kivrels.json", at("library/p/uevr/Game/kivrels.json")}}};
    }

    /// Windows' own temporary folder has a drive letter already.
    static std::string steam_base() { return platform::is_windows() ? "Steam" : "C:"; }

    static std::string in_steamvr(std::string_view name) {
        return fmt::format("{}/steamapps/common/SteamVR/{}", platform::is_windows() ? "Steam" : "C:/Steam", name);
    }

    static std::string input(std::string_view name) {
        return in_steamvr(fmt::format("drivers/kivrels/resources/input/{}", name));
    }

    DeploymentResult deploy(platform::FileSystem& with) {
        return deploy_preset(with, steamvr, "SteamVR", preset, options(registry.runner()));
    }

    DeploymentOptions options(platform::ProcessRunner run_vrpathreg) {
        return {.uevr_root = at("UnrealVRMod"),
                .process_state = [](std::string_view) { return ProcessState{}; },
                .run_vrpathreg = std::move(run_vrpathreg)};
    }

    /// The elevated copy's deployment, as its run over a request calls it.
    ElevatedOperations elevated_deployment(platform::ProcessRunner run_vrpathreg) {
        return {.deploy_preset = [this, run = std::move(run_vrpathreg)](const Path& steamvr_root,
                                                                        const ControllerPreset& given,
                                                                        const std::optional<Path>&) {
            return deploy_preset(files, steamvr_root, "SteamVR", given, options(run));
        }};
    }

    /// The elevated copy's run over a request that names `uevr_root`, with its files confined as that copy's are, to
    /// the trees that it works on, and changed through `through`. `begun` runs as the deployment begins, after the
    /// request was judged. The request's folder goes; its exit code and result stay.
    struct ElevatedRun {
        int code;
        std::string result;
    };
    ElevatedRun run_confined(
        const Path& uevr_root, platform::FileSystem& through, const std::function<void()>& begun = [] {}) {
        const RequestPaths paths = create_deployment_request(files, preset, steamvr, preset_operation, at("library"));
        Json request = parse_json(platform::read_file(paths.request), JsonDialect::strict);
        request.if_object()->set("uevr_root", path_text(uevr_root));
        files.write(paths.request, single_line_json(request));
        const ElevatedOperations operations{.deploy_preset = [&](const Path& steamvr_root,
                                                                 const ControllerPreset& given,
                                                                 const std::optional<Path>& judged) {
            begun();
            ConfinedFiles confined(through, operation_trees(steamvr_root, judged), LinkedRoots::put_there_since);
            DeploymentOptions with = options(registry.runner());
            with.uevr_root = judged;
            return deploy_preset(confined, steamvr_root, "SteamVR", given, with);
        }};
        ElevatedRun run{.code = run_deployment_request(paths.request, operations),
                        .result = platform::read_file(paths.result)};
        files.remove_tree(paths.request.parent_path());
        return run;
    }

    /// Every file and folder below the root, backups aside: a folder holds "/".
    Tree tree() const {
        Tree found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (file_name(entry.path()).find(".bak.") != std::string::npos) continue;
            found[entry.path()] = entry.is_directory() ? "/" : platform::read_file(entry.path());
        }
        return found;
    }

    void lay(const Tree& tree) {
        files.remove_tree(at(steam_base()));
        files.remove_tree(at("UnrealVRMod"));
        for (const auto& [path, bytes] : tree) {
            if (bytes == "/")
                files.create_folders(path);
            else
                put(path_text(path.lexically_relative(root)), bytes);
        }
    }

    const Path previous_folder = std::filesystem::current_path();
    const Path steamvr = at(in_steamvr(""));
    FakeVrpathreg registry;
    ControllerPreset preset{.preset_id = "p",
                            .display_name = "游戏",
                            .app_key = "game",
                            .category = "steamvr_input",
                            .binding_path = at("library/p/binding_config.json"),
                            .preset_type = "uevr"};
};

TEST_F(Deployment, EndsDeployedOrAsBeforeOrWithEveryOriginalKept) {
    const FaultSweep sweep{
        .keep_prefix = ".kivrels-preset-deployment-",
        .incomplete = "；预设部署回滚不完整（恢复目录：",
        .look = [&] { return tree(); },
        .lay = [&](const Tree& before) { lay(before); },
        .change = [&](platform::FileSystem& with) { EXPECT_EQ(deploy(with).backup_paths.size(), 2U); }};
    EXPECT_GT(sweep_file_faults(sweep), 10);
}

// A disk that fails from some operation on leaves the undo incomplete and its folder kept; the next run puts the
// files back from it first, then deploys, and the folder goes.
TEST_F(Deployment, TheNextRunFinishesAnUndoLeftIncomplete) {
    constexpr std::string_view incomplete = "；预设部署回滚不完整（恢复目录：";
    const Tree before = tree();
    std::string message;
    for (int operation = 0; message.find(incomplete) == std::string::npos; ++operation) {
        ASSERT_LT(operation, 100);
        lay(before);
        FaultyFiles failing(operation, FaultyFiles::Fault::lasting);
        try {
            deploy(failing);
        } catch (const Error& error) {
            message = error.message();
        }
    }
    EXPECT_EQ(deploy(files).backup_paths.size(), 2U);
    const Tree now = tree();
    EXPECT_EQ(now.at(at(input("kivrel_p_binding.json"))), platform::read_file(preset.binding_path));
    EXPECT_TRUE(std::ranges::none_of(now, [](const auto& entry) {
        return path_text(entry.first).find(".kivrels-preset-deployment-") != std::string::npos;
    }));
}

#ifndef _WIN32
// Killed anywhere, on its way or in its undo, then run again and a self-check after it: neither refuses, the preset is
// deployed, the user's other binding kept, the driver registered, and nothing of the killed run is left, an empty
// backup least of all. Here the installed driver is one that a self-check can merge, the packaged driver lies beside
// the tree, and an older copy of the UEVR files is in place.
TEST_F(Deployment, TheNextRunsFinishWhatAKilledOneLeft) {
    put(input("kivrels_profile.json"), R"({"controller_type": "kivrels", "default_bindings": [
        {"app_key": "game", "binding_url": "kivrel_p_binding.json"}, {"app_key": "other", "binding_url": "other.json"}]})");
    put(input("other.json"), binding("other", "别"));
    put("UnrealVRMod/Game/config.txt", "Frontend_RequestedRuntime=openvr_api.dll\n");
    put("UnrealVRMod/Game/kivrels.json", R"({"controller_type": "kivrels", "bindings": {"old": {}}})");
    const Path package = at("package/kivrels_driver");
    write_whole_driver(files, package, "packaged");
    const Tree before = tree();
    const Path driver = steamvr / "drivers" / "kivrels";
    const Path deployed = at(input("kivrel_p_binding.json"));
    // On the elevated copy's road too, its files confined to the trees that it works on.
    bool elevated = false;
    const auto on_road = [&](platform::FileSystem& used, const platform::ProcessRunner& run) {
        ConfinedFiles confined(used, operation_trees(steamvr, at("UnrealVRMod")), LinkedRoots::put_there_since);
        deploy_preset(elevated ? confined : used, steamvr, "SteamVR", preset, options(run));
    };
    const auto deploy_then_selfcheck = [&](std::vector<std::string>& found) {
        try {
            on_road(files, registry.runner());
            if (readable(deployed) != readable(preset.binding_path) ||
                readable(at("UnrealVRMod/Game/kivrels.json")) != readable(at("library/p/uevr/Game/kivrels.json")))
                found.emplace_back("not deployed");
            // The self-check puts a fresh driver folder in place, with none of the backups beside the profile.
            if (!leftovers(root, {}).empty()) found.emplace_back("left behind by the deployment");
            selfcheck_and_repair_driver(steamvr, "SteamVR", package,
                                        {.files = files,
                                         .run_vrpathreg = registry.runner(),
                                         .running_steamvr_processes = [] { return std::vector<std::string>{}; },
                                         .requires_conversion = [](const Path&) { return false; }});
            return std::string();
        } catch (const Error& error) {
            return error.message();
        }
    };
    const auto faults = [&] {
        std::vector<std::string> found;
        const std::string refusal = deploy_then_selfcheck(found);
        if (!binds(driver, "kivrels_profile.json", "other")) found.emplace_back("binding lost");
        if (!binds(driver, "kivrels_profile.json", "game") ||
            json_or_null(deployed) != json_or_null(preset.binding_path))
            found.emplace_back("deployed binding lost");
        const bool registered =
            registry.state().registrations == std::vector{FakeVrpathreg::printed(path_text(driver))};
        std::ranges::move(outcome_faults(root, refusal, registered), std::back_inserter(found));
        return found;
    };
    for (const bool road : {false, true}) {
        elevated = road;
        const std::string tallies = sweep_kills_on_both_trees({
            .registry = registry,
            .registry_file = at("registry.txt"),
            .lay = [&] { lay(before); },
            .work = on_road,
            .faults = faults,
            .undo = {.replaced_file = "kivrels.json"},
        });
        std::cout << (elevated ? "elevated " : "") << "deployment, killed, on each tree:\n" << tallies;
    }
}

// A deployment while a self-check has the installed driver moved aside: it waits for the repair, or refuses as
// another operation runs, and the repaired driver keeps the user's bindings.
TEST_F(Deployment, BesideASelfCheckEndsDeployedOrWithTheOneRefusal) {
    put(input("kivrels_profile.json"), R"({"controller_type": "kivrels", "default_bindings": [
        {"app_key": "other", "binding_url": "other.json"}]})");
    put(input("other.json"), binding("other", "别"));
    const Path package = at("package/kivrels_driver");
    write_whole_driver(files, package, "packaged");
    const Tree before = tree();
    const Path driver = steamvr / "drivers" / "kivrels";
    const Path registry_file = at("registry.txt");
    const KilledWork repair = [&](platform::FileSystem& used, const platform::ProcessRunner& run) {
        selfcheck_and_repair_driver(steamvr, "SteamVR", package,
                                    {.files = used,
                                     .run_vrpathreg = run,
                                     .running_steamvr_processes = [] { return std::vector<std::string>{}; },
                                     .requires_conversion = [](const Path&) { return false; }});
    };
    int aside = 0;
    for (;; ++aside) {
        lay(before);
        ASSERT_TRUE(run_killed(registry, registry_file, KillSeam::file_operation, aside, repair));
        if (!platform::exists(driver)) break;
    }
    lay(before);
    PausedChild selfcheck(registry, registry_file, aside, repair);
    ASSERT_TRUE(selfcheck.reached());
    std::string refusal;
    try {
        DeploymentOptions waiting_for_none = options(registry.runner());
        waiting_for_none.lock_wait = {};
        deploy_preset(files, steamvr, "SteamVR", preset, waiting_for_none);
    } catch (const Error& error) {
        refusal = error.message();
    }
    EXPECT_EQ(refusal, "另一个操作正在进行中，请等它结束后重试: " + path_text(steamvr / "drivers"));
    EXPECT_TRUE(selfcheck.finish());
    EXPECT_TRUE(binds(driver, "kivrels_profile.json", "other"));
    EXPECT_FALSE(deploy(files).already_deployed);
    EXPECT_TRUE(binds(driver, "kivrels_profile.json", "other"));
    EXPECT_TRUE(binds(driver, "kivrels_profile.json", "game"));
    EXPECT_EQ(registry.state().registrations, std::vector{FakeVrpathreg::printed(path_text(driver))});
}
#endif

// The elevated copy writes with rights that the user lacks. A link that the user puts in place of the profile folder
// while the deployment waits for vrpathreg leads nowhere: the files are written through no link, and the binding
// that was written before is put back.
TEST_F(Deployment, TheElevatedRunWritesNoUevrFileThroughALinkMadeMeanwhile) {
    files.create_folders(at("admin"));
    const platform::ProcessRunner tool = registry.runner();
    std::optional<bool> linked;
    const platform::ProcessRunner racing = [&](const platform::Command& command) {
        if (!linked) linked = makes_link(at("admin"), at("UnrealVRMod/Game"));
        return tool(command);
    };
    const RequestPaths paths = create_deployment_request(files, preset, steamvr, preset_operation, at("library"));
    const ElevatedOperations operations = elevated_deployment(racing);
    const std::string binding_before = platform::read_file(at(input("kivrel_p_binding.json")));
    const int code = run_deployment_request(paths.request, operations);
    const std::string result = platform::read_file(paths.result);
    files.remove_tree(paths.request.parent_path());
    if (linked == false) GTEST_SKIP() << "This user cannot make links here.";
    EXPECT_EQ(code, 1);
    EXPECT_THAT(result, testing::HasSubstr("UEVR 目标目录超出 UnrealVRMod"));
    EXPECT_THAT(platform::list_folder(at("admin")), testing::IsEmpty());
    EXPECT_EQ(platform::read_file(at(input("kivrel_p_binding.json"))), binding_before);
}

// The elevated copy judges the requester's UEVR folder and writes only into that very folder. One that the requester
// replaces with a link to a folder that only the administrator may write, after the judgement and before the
// deployment's first new folder, leads no write there: the deployment is refused, or writes into the requester's
// folder where that cannot be moved while it is held.
TEST_F(Deployment, TheElevatedCopyWritesOnlyIntoTheUevrFolderThatItJudged) {
    put("admin/kept.txt", "the administrator's");
    std::optional<bool> linked;
    ActingFiles acting([&](ActingFiles::Change change, const Path&) {
        if (linked || change != ActingFiles::Change::create_folder) return;
        // Windows keeps a held folder where it is.
        std::error_code moved;
        std::filesystem::rename(at("UnrealVRMod"), at("moved"), moved);
        linked = !moved && makes_link(at("admin"), at("UnrealVRMod"));
    });
    const auto [code, result] = run_confined(at("UnrealVRMod"), acting);
    ASSERT_TRUE(linked.has_value());
    std::vector<std::string> in_admin;
    for (const Path& entry : platform::list_folder(at("admin"))) in_admin.push_back(file_name(entry));
    EXPECT_EQ(in_admin, std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(platform::read_file(at("admin/kept.txt")), "the administrator's");
    // Refused where the folder was moved away meanwhile; written into it where it could not be.
    if (*linked) {
        EXPECT_EQ(code, 1);
        EXPECT_THAT(result,
                    testing::HasSubstr(std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
        return;
    }
    EXPECT_EQ(code, 0) << result;
    for (const UevrPresetFile& file : preset.uevr_payload->files) {
        EXPECT_EQ(platform::read_file(at("UnrealVRMod/Game") / path_from(file.name)), platform::read_file(file.path));
    }
}

// Where the requester's UEVR folder does not exist yet, the elevated copy judges the folder above it. A link that the
// requester puts where the missing folder would be, after that judgement and before the deployment's files are
// confined, leads no write elsewhere: the deployment is refused, as where it leads lies in no tree that it works on.
TEST_F(Deployment, TheElevatedCopyWritesNoUevrFileThroughALinkWhereItsMissingFolderWouldBe) {
    put("admin/kept.txt", "the administrator's");
    files.create_folders(at("profiles"));
    std::optional<bool> linked;
    const auto [code, result] = run_confined(at("profiles/UnrealVRMod"), files,
                                             [&] { linked = makes_link(at("admin"), at("profiles/UnrealVRMod")); });
    if (linked == false) GTEST_SKIP() << "This user cannot make links here.";
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(code, 1);
    EXPECT_THAT(result, testing::HasSubstr("不在本操作改动的目录之内"));
    EXPECT_EQ(platform::list_folder(at("admin")), std::vector{at("admin/kept.txt")});
    EXPECT_EQ(platform::read_file(at("admin/kept.txt")), "the administrator's");
}

#ifndef _WIN32
// No run can change a tree on a file system that takes no writes, so a deployment that finds everything in place
// there needs no lock, on the user's road as on the elevated copy's.
TEST_F(Deployment, FindsItInPlaceOnAReadOnlyFileSystemOnBothRoads) {
    deploy(files);
    const RequestPaths paths = create_deployment_request(files, preset, steamvr, preset_operation, at("library"));
    const ElevatedOperations operations = elevated_deployment(registry.runner());
    const std::string reported = reported_in_child(at(steam_base()), {.read_only_tree = true}, [&] {
        std::string direct;
        try {
            direct = fmt::format("{}", deploy(files).already_deployed);
        } catch (const Error& error) {
            direct = error.message();
        }
        const int elevated = run_deployment_request(paths.request, operations);
        return fmt::format("direct {}, elevated {}: {}", direct, elevated, platform::read_file(paths.result));
    });
    files.remove_tree(paths.request.parent_path());
    if (reported == "no namespace") GTEST_SKIP() << "This machine gives no read-only mount namespace.";
    EXPECT_THAT(reported, testing::StartsWith("direct true, elevated 0: "));
    EXPECT_THAT(reported, testing::HasSubstr(R"("already_deployed": true)"));
}
#endif

TEST_F(Deployment, AFailedVrpathregRunChangesNothing) {
    const auto before = tree();
    for (const auto fault : {FakeVrpathreg::Fault::once, FakeVrpathreg::Fault::lasting}) {
        for (int call = 0; call < 3; ++call) {
            registry.state().calls.clear();
            registry.fail_call(call, fault);
            EXPECT_THROW(deploy(files), ControllerDeploymentError) << "call " << call;
            ASSERT_EQ(tree(), before) << "call " << call;
        }
    }
    registry.state().calls.clear();
    registry.fail_call(3);
    deploy(files);
    EXPECT_EQ(registry.state().calls.size(), 3U);
}

TEST_F(Deployment, MissingRightsReachTheCallerAfterTheUndo) {
    registry.state().failure.error_output = "Access is denied.";
    registry.fail_call(0);
    EXPECT_THROW(deploy(files), PermissionRefused);
    const auto before = tree();
    struct Refusing : platform::FileSystem {
        explicit Refusing(std::string_view name) : refused(name) {}
        void refuse(const Path& path) const {
            if (file_name(path).starts_with(refused)) throw OsError(std::errc::permission_denied, path);
        }
        void replace(const Path& source, const Path& destination) override {
            refuse(destination);
            FileSystem::replace(source, destination);
        }
        bool create_folder(const Path& path) override {
            refuse(path);
            return FileSystem::create_folder(path);
        }
        void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                              platform::NewFolder access) override {
            refuse(folder.path() / path_from(name));
            FileSystem::create_folder_in(folder, name, access);
        }
        std::string_view refused;
    };
    // The folder that keeps the originals comes before the first change; the profile is replaced after the binding.
    for (const std::string_view refused : {".kivrels-preset-deployment-", "kivrels_profile.json"}) {
        Refusing refusing(refused);
        EXPECT_THAT([&] { deploy(refusing); }, throws_os_error(std::errc::permission_denied)) << refused;
        EXPECT_EQ(tree(), before) << refused;
    }
}

// Another user who could tell each name that the elevated copy writes, its temporary files' included, and put a hard
// link to a file of the administrator's there first, changes nothing of that file: each write makes its file new,
// or refuses a file that has another name.
TEST_F(Deployment, TheElevatedCopyWritesThroughNoHardLinkAtAnyNameThatItWrites) {
    const Path secret = put("admin/secret", "the administrator's");
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int linked = 0;
    ActingFiles acting([&](ActingFiles::Change change, const Path& path) {
        if (change != ActingFiles::Change::write && change != ActingFiles::Change::copy) return;
        std::error_code refused;
        std::filesystem::create_hard_link(secret, path, refused);
        linked += refused ? 0 : 1;
    });
    run_confined(at("UnrealVRMod"), acting);
    EXPECT_GT(linked, 0);
    EXPECT_EQ(platform::read_file(secret), "the administrator's");
    if (!platform::is_windows()) {
        EXPECT_EQ(std::filesystem::status(secret).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

#ifndef _WIN32
// A failed elevated deployment puts a player's UEVR file back as the player had it: the player's own, with its
// permissions, not an administrator's file that every user may read.
TEST_F(Deployment, TheElevatedRollbackPutsBackAPlayersFileWithItsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "Only an administrator gives a file to another user.";
    constexpr uid_t player = 65534;  // "nobody"
    struct FullOnTheLastFile : platform::FileSystem {
        void replace_in(const platform::HeldFolder& folder, std::string_view name, const platform::HeldFolder& into,
                        std::string_view new_name) override {
            if (new_name == "kivrels.json") throw OsError(std::errc::no_space_on_device, into.path());
            FileSystem::replace_in(folder, name, into, new_name);
        }
    } full;
    for (const mode_t mode : {0600U, 0664U}) {
        SCOPED_TRACE(fmt::format("{:o}", mode));
        const Path config = put("UnrealVRMod/Game/config.txt", "the player's");
        ASSERT_EQ(chown(config.c_str(), player, player), 0);
        ASSERT_EQ(chmod(config.c_str(), mode), 0);
        EXPECT_EQ(run_confined(at("UnrealVRMod"), full).code, 1);
        struct stat after{};
        ASSERT_EQ(lstat(config.c_str(), &after), 0);
        EXPECT_EQ(platform::read_file(config), "the player's");
        EXPECT_EQ(after.st_uid, player);
        EXPECT_EQ(after.st_gid, player);
        EXPECT_EQ(after.st_mode & 07777U, mode);
        files.remove(config);
    }
}

// So does the recovery of a deployment killed once it replaced that file, on either road: the file comes back from
// its kept copy with the player's owner and permissions, not as a new file of the road that recovers it.
TEST_F(Deployment, TheRecoveryAfterAKillPutsBackAPlayersFileWithItsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "Only an administrator gives a file to another user.";
    constexpr uid_t player = 65534;  // "nobody"
    const Path config = at("UnrealVRMod/Game/config.txt");
    const Tree before = tree();
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "direct");
        const auto on_road = [&](platform::FileSystem& used, const auto& work) {
            ConfinedFiles confined(used, operation_trees(steamvr, at("UnrealVRMod")), LinkedRoots::put_there_since);
            work(elevated ? static_cast<platform::FileSystem&>(confined) : used);
        };
        // The first point at which the deployment has replaced the player's file.
        for (int point = 0;; ++point) {
            ASSERT_LT(point, 200);
            lay(before);
            put("UnrealVRMod/Game/config.txt", "the player's");
            ASSERT_EQ(chown(config.c_str(), player, player), 0);
            ASSERT_EQ(chmod(config.c_str(), 0600), 0);
            const KilledWork deploy_on_road = [&](platform::FileSystem& used, const platform::ProcessRunner& run) {
                on_road(used, [&](platform::FileSystem& with) {
                    deploy_preset(with, steamvr, "SteamVR", preset, options(run));
                });
            };
            ASSERT_TRUE(run_killed(registry, at("registry.txt"), KillSeam::file_operation, point, deploy_on_road));
            if (readable(config) != "the player's") break;
        }
        on_road(files, [&](platform::FileSystem& with) {
            const TreeLock held =
                recover_interrupted_driver_operations(with, steamvr, at("UnrealVRMod"), registry.runner());
        });
        struct stat after{};
        ASSERT_EQ(lstat(config.c_str(), &after), 0);
        EXPECT_EQ(platform::read_file(config), "the player's");
        EXPECT_EQ(after.st_uid, player);
        EXPECT_EQ(after.st_gid, player);
        EXPECT_EQ(after.st_mode & 07777U, 0600U) << std::oct << (after.st_mode & 07777U);
    }
}
#endif

// Windows compares the registered folder as it compares paths: by the folder itself, however it is spelled.
TEST_F(Deployment, TheRegisteredFolderMayBeSpelledOtherwiseOnWindows) {
    if (!platform::is_windows()) GTEST_SKIP() << "Elsewhere letter case names another folder.";
    std::string respelled = path_text(steamvr / "drivers");
    std::ranges::transform(respelled, respelled.begin(), [](char c) {
        return c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    registry.state().registrations = {respelled + "/kivrels"};
    EXPECT_FALSE(deploy(files).already_deployed);
}

}  // namespace
}  // namespace kivrel
