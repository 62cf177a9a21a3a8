/*
 * Drives run_deployment_request over requests that create_deployment_request wrote to disk, with a
 * fake deploy_preset that records what reaches it. The fixture makes a valid request; a test may
 * then alter the request, its binding or its result path before the run, and judges by the exit
 * code, the result file and whether the fake was called. Code 0 means deployed, 1 refused, and 2
 * deployed without a written result.
 */
#include "presets/driver/elevated_run.h"

#include "platform/folder_fixture.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "presets/driver/elevated_request.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

constexpr std::string_view binding_text =
    R"({"app_key": "game", "category": "steamvr_input", "controller_type": "kivrels",
    "bindings": {"/actions/main": {"sources": [{"path": "/user/hand/left/input/x", "mode": "button",
    "inputs": {"click": {"output": "/actions/main/in/jump"}}}]}}})";

/// A request for a plain preset, and a deployment that sees what it is given.
class ElevatedRun : public InFolder {
public:
    ~ElevatedRun() override { files.remove_tree(paths.request.parent_path()); }

protected:
    ElevatedRun() {
        put("SteamVR/bin/win64/vrpathreg.exe", "");
        files.create_folder(at("SteamVR/drivers"));
        const ControllerPreset preset{.preset_id = "p",
                                      .display_name = "游戏",
                                      .app_key = "game",
                                      .category = "steamvr_input",
                                      .binding_path = put("library/p/binding_config.json", binding_text)};
        paths = create_deployment_request(files, preset, at("SteamVR"), "preset", at("library"));
        operations.deploy_preset = [this](const Path& steamvr_root, const ControllerPreset& given,
                                          const std::optional<Path>& uevr_root) {
            // Too late: the run has the bytes that it checked.
            files.write(paths.request.parent_path() / "binding.json", "changed");
            // Read after binding.json was overwritten, so it equals binding_text only if
            // binding_path leads to another copy of the bytes.
            deployed = platform::read_file(given.binding_path);
            // Given through the folder that the run holds, which it reaches only while the run lasts.
            if (uevr_root) deployed_uevr_root = platform::resolve(*uevr_root);
            // Only the name and the root are set; the first test expects false, "not_applicable"
            // and "" for the rest.
            return DeploymentResult{.display_name = given.display_name, .steamvr_root = steamvr_root};
        };
    }

    Json result() const { return parse_json(platform::read_file(paths.result), JsonDialect::strict); }

    /// Rewrites the request as the user who made it may.
    void name_uevr_root(std::string_view named) {
        // The other members, the binding's digest among them, stay as they were, so a refusal can
        // only concern the folder.
        Json request = parse_json(platform::read_file(paths.request), JsonDialect::strict);
        request.if_object()->set("uevr_root", named);
        files.write(paths.request, single_line_json(request));
    }

    RequestPaths paths;
    ElevatedOperations operations;
    // Empty until deploy_preset runs, which is how a test tells that a refusal came before
    // deployment.
    std::optional<std::string> deployed;
    std::optional<Path> deployed_uevr_root;
};

TEST_F(ElevatedRun, DeploysTheBytesThatItChecked) {
    EXPECT_EQ(run_deployment_request(paths.request, operations), 0);
    EXPECT_EQ(deployed, binding_text);
    EXPECT_EQ(single_line_json(result()),
              R"({"ok": true, "operation": "preset", "display_name": "游戏", "already_deployed": false, )"
              R"("uevr_status": "not_applicable", "uevr_detail": ""})");
}

// Where nothing of the folder exists yet, the folder that it would be made in tells whose it is.
TEST_F(ElevatedRun, DeploysIntoTheUevrFolderThatTheRequestNamesWhereItIsTheRequestersOwn) {
    files.create_folder(at("home"));
    const Path named = at("home/AppData/Roaming/UnrealVRMod");
    name_uevr_root(path_text(named));
    EXPECT_EQ(run_deployment_request(paths.request, operations), 0) << single_line_json(result());
    EXPECT_EQ(deployed_uevr_root, platform::resolve(named));
    for (const std::string_view refused : {"UnrealVRMod", ""}) {
        deployed.reset();
        // The successful run above left "changed" in binding.json. Without the original bytes the
        // digest would no longer match, and the error would not be the one about the folder.
        files.write(paths.request.parent_path() / "binding.json", binding_text);
        name_uevr_root(refused);
        EXPECT_EQ(run_deployment_request(paths.request, operations), 1);
        EXPECT_EQ(result().text_of("error"), "部署请求中的 UEVR 目录不属于发出请求的用户: " + std::string(refused));
        EXPECT_FALSE(deployed);
    }
}

TEST_F(ElevatedRun, RefusesBytesThatDoNotMatchTheirDigest) {
    // A trailing space leaves the JSON valid and its meaning the same, so only the digest can tell
    // the difference.
    files.write(paths.request.parent_path() / "binding.json", std::string(binding_text) + " ");
    EXPECT_EQ(run_deployment_request(paths.request, operations), 1);
    EXPECT_EQ(single_line_json(result()), R"({"ok": false, "error": "部署请求中的手柄映射哈希不匹配"})");
    EXPECT_FALSE(deployed);
}

TEST_F(ElevatedRun, WritesNoResultOutsideItsFolder) {
    Json request = parse_json(platform::read_file(paths.request), JsonDialect::strict);
    request.if_object()->set("result_path", path_text(at("result.json")));
    files.write(paths.request, single_line_json(request));
    EXPECT_EQ(run_deployment_request(paths.request, operations), 1);
    EXPECT_FALSE(platform::exists(at("result.json")));
    // With no result at either path, the exit code is all that reports this refusal.
    EXPECT_FALSE(platform::exists(paths.result));
}

TEST_F(ElevatedRun, ReportsAResultThatCannotBeWritten) {
    // A folder that is not empty now lies at the result's own path, where no file can replace it.
    files.create_folders(paths.result / "in the way");
    EXPECT_EQ(run_deployment_request(paths.request, operations), 2);
    EXPECT_TRUE(deployed);
}

#ifndef _WIN32
// A copy killed while it deploys leaves its staging folder in the temporary location; the next copy removes it, but
// not one that a live copy holds, nor one that another user may change.
TEST_F(ElevatedRun, RemovesTheStagingFolderThatAKilledCopyLeft) {
    const Path temporary = at("temporary");
    files.create_folder(temporary);
    const char* was = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string previous = was ? was : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    const auto staging_folders = [&] {
        std::vector<Path> found;
        for (const Path& entry : platform::list_folder(temporary)) {
            if (file_name(entry).starts_with("kivrel-elevated-")) found.push_back(entry);
        }
        return found;
    };
    // Output still buffered at the fork would be copied into the child and might be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child's memory alone, so the parent keeps the fixture's fake. SIGKILL cannot
        // be caught and no destructor runs, which leaves the staging folder behind.
        operations.deploy_preset = [](const Path&, const ControllerPreset&, const std::optional<Path>&) {
            kill(getpid(), SIGKILL);
            return DeploymentResult{};
        };
        run_deployment_request(paths.request, operations);
        // Reached only if the kill never came; WIFSIGNALED is then false and the parent's
        // assertion fails. _exit keeps the child from going on with the test and the fixture's
        // cleanup.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<Path> left = staging_folders();
    ASSERT_EQ(left.size(), 1U);
    const Path others = put("temporary/kivrel-elevated-others/binding.json", "another user's");
    permissions(others.parent_path(), std::filesystem::perms::all);
    // The same request still passes its digest check, as the child's deploy_preset did not
    // overwrite binding.json.
    EXPECT_EQ(run_deployment_request(paths.request, operations), 0) << single_line_json(result());
    // Both the killed copy's folder and the one of the run just finished are gone; the folder open
    // to all users stays.
    EXPECT_EQ(staging_folders(), std::vector{others.parent_path()});
    if (previous.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previous.c_str(), 1);
}
#endif

}  // namespace
}  // namespace kivrel
