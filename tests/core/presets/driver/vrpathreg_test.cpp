/*
 * Checks the wrapper around the registry tool and the reading of its answers, with a fake or a
 * small function in place of the program, so nothing is started. A run passes its words to the
 * runner, and the rules given with it decide which exit codes come back as a result and which are
 * thrown. Failed runs are then sorted into missing rights and other failures. The last tests take
 * the text of an answer and pick the registered folder out of it.
 */
#include "presets/driver/vrpathreg.h"

#include <gmock/gmock.h>

#include "presets/deployment_error.h"
#include "presets/driver/fake_vrpathreg.h"

namespace kivrel {
namespace {

using platform::ProcessResult;
using testing::Optional;

// Rules for a lookup, where a nonzero code can be an answer and not a failure: the first test gets
// 0, 1 and 2 back as results under them.
VrpathregRules query() {
    return {.accepted = AcceptedCodes::success_or_query,
            .markers = ElevationMarkers::all,
            .failure_head = "vrpathreg finddriver 失败: "};
}

TEST(Vrpathreg, RunsItsOperationAndHandsBackTheAcceptedCodes) {
    FakeVrpathreg fake;
    const Vrpathreg tool("/steamvr", fake.runner());
    EXPECT_EQ(path_text(tool.program()), path_text(Path("/steamvr") / "bin" / "win64" / "vrpathreg.exe"));
    EXPECT_EQ(tool.run("finddriver", "kivrels", query()).exit_code, 1);
    tool.run("adddriver", "C:/x/kivrels", {});
    EXPECT_EQ(tool.run("finddriver", "kivrels", query()).exit_code, 0);
    // Without an argument the command is the operation's name alone, with no empty word after it.
    tool.run("listdrivers", std::nullopt, {.accepted = AcceptedCodes::any});
    using Words = std::vector<std::string>;
    EXPECT_THAT(fake.state().calls,
                testing::ElementsAre(Words{"finddriver", "kivrels"}, Words{"adddriver", "C:/x/kivrels"},
                                     Words{"finddriver", "kivrels"}, Words{"listdrivers"}));
    fake.state().failure = {.exit_code = 2};
    // Four calls are on record, so number 4 is the next one, and the fault lasts into the one
    // after. The same code 2 is handed back under the lookup's rules and thrown under the default
    // ones.
    fake.fail_call(4, FakeVrpathreg::Fault::lasting);
    EXPECT_EQ(tool.run("finddriver", "kivrels", query()).exit_code, 2);
    EXPECT_THROW(tool.run("removedriver", "C:/x/kivrels", {}), ControllerDeploymentError);
}

TEST(Vrpathreg, TellsMissingRightsFromOtherFailures) {
    struct Case {
        ProcessResult result;
        ElevationMarkers markers;
        bool missing_rights;
        std::string detail;
    };
    const auto all = ElevationMarkers::all;
    const auto change = ElevationMarkers::without_registry_read;
    // The detail is the trimmed error output, or the normal output if the error output is empty.
    // Blank error output is not empty: "  \n" gives an empty detail, not the fallback text.
    // Markers are sought in the chosen text alone, in any case of letters, so "access is denied"
    // in the normal output does not count beside the error output "other". The last two cases
    // differ only in their markers.
    const std::vector<Case> cases{
        {{.exit_code = 5, .error_output = " ACCESS IS DENIED.\n"}, all, true, "ACCESS IS DENIED."},
        {{.exit_code = 5, .output = "access is denied", .error_output = "other"}, all, false, "other"},
        {{.exit_code = 5, .error_output = "  \n"}, all, false, ""},
        {{.exit_code = 5}, all, false, "未知错误"},
        {{.exit_code = 5, .output = "操作被拒绝访问"}, change, true, "操作被拒绝访问"},
        {{.exit_code = 5, .error_output = "Unable to read path registry"}, all, true, "Unable to read path registry"},
        {{.exit_code = 5, .error_output = "Unable to read path registry"},
         change,
         false,
         "Unable to read path registry"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.detail);
        try {
            refuse_failed_run(each.result, each.markers, "vrpathreg x 失败: ");
        } catch (const PermissionRefused& error) {
            EXPECT_TRUE(each.missing_rights);
            // A refusal for missing rights carries the bare detail; other failures put the given
            // head before it.
            EXPECT_EQ(error.message(), each.detail);
            EXPECT_TRUE(error.is_permission_error());
        } catch (const ControllerDeploymentError& error) {
            EXPECT_FALSE(each.missing_rights);
            EXPECT_EQ(error.message(), "vrpathreg x 失败: " + each.detail);
        }
    }
}

TEST(Vrpathreg, StartFailuresPassOrAreWorded) {
    const auto failing = [](std::errc code) {
        return [code](const platform::Command&) -> ProcessResult { throw OsError(code, "vrpathreg.exe"); };
    };
    const auto hanging = [](const platform::Command& command) -> ProcessResult {
        throw platform::ProcessTimeout(command);
    };
    // With a head for start failures, a missing program and a timeout are reworded as deployment
    // errors. Without one they pass through unchanged.
    const VrpathregRules worded{.accepted = AcceptedCodes::any, .start_failure_head = "无法检查 kivrels 驱动注册: "};
    const auto missing = failing(std::errc::no_such_file_or_directory);
    EXPECT_THROW(Vrpathreg("/", missing).run("finddriver", "kivrels", {}), OsError);
    EXPECT_THROW(Vrpathreg("/", hanging).run("x", {}, {}), platform::ProcessTimeout);
    // Missing rights pass as an OsError even when a head is given, so the caller can still
    // recognise them.
    EXPECT_THROW(Vrpathreg("/", failing(std::errc::permission_denied)).run("x", {}, worded), OsError);
    try {
        Vrpathreg("/", missing).run("finddriver", "kivrels", worded);
        ADD_FAILURE();
    } catch (const ControllerDeploymentError& error) {
        EXPECT_EQ(error.message(), "无法检查 kivrels 驱动注册: " +
                                       OsError(std::errc::no_such_file_or_directory, "vrpathreg.exe").message());
        // The reworded error keeps the first one nested inside it, so the cause is not lost.
        EXPECT_THROW(std::rethrow_if_nested(error), OsError);
    }
    try {
        Vrpathreg("/", hanging).run("x", {}, worded);
        ADD_FAILURE();
    } catch (const ControllerDeploymentError& error) {
        EXPECT_THAT(error.message(), testing::StartsWith("无法检查 kivrels 驱动注册: Command '"));
    }
}

TEST(Vrpathreg, OutputThatIsNoUtf8IsReplaced) {
    const Vrpathreg tool("/", [](const platform::Command&) {
        return ProcessResult{.exit_code = 0, .output = "C:\\\xB5\xE7", .error_output = "\xFF"};
    });
    const ProcessResult result = tool.run("finddriver", "kivrels", query());
    // B5 cannot begin a character and E7 lacks the bytes that should follow it, so each becomes
    // one replacement character. The valid text before them stays.
    EXPECT_EQ(result.output, "C:\\\uFFFD\uFFFD");
    EXPECT_EQ(result.error_output, "\uFFFD");
}

TEST(RegisteredFolder, IsTheLastLineWithADrivePath) {
    const auto folder = [](std::string_view output) { return registered_folder_in(output); };
    // The search passes over "last words", which has no drive, and takes the line above it,
    // trimmed, rather than the earlier C: line.
    EXPECT_THAT(folder("C:\\first\nnothing\r\n  D:/second/kivrels  \nlast words\n"),
                Optional(path_from("D:/second/kivrels")));
    // The path starts at the drive letter, not at the label before it, and ends before the closing
    // quote; the space inside it stays.
    EXPECT_THAT(folder("Driver \"kivrels\" : \"E:/x y/kivrels\""), Optional(path_from("E:/x y/kivrels")));
    // When the line names the manifest file, its folder is the answer, however the file name is
    // capitalised.
    EXPECT_THAT(folder("c:/a/DRIVER.VrDriverManifest"), Optional(path_from("c:/a")));
    // A network share, a relative path, a bare drive root and a digit in place of the drive letter
    // all give no folder.
    for (const std::string_view none :
         {"", "\\\\server\\share\\kivrels", "relative/kivrels", "C:/", "1:/x", "no path"}) {
        EXPECT_EQ(folder(none), std::nullopt) << none;
    }
}

TEST(RegisteredFolder, IsReadFromTheOutputUnlessThatIsEmpty) {
    const ProcessResult both{.output = "out", .error_output = "err"};
    const ProcessResult errors_only{.error_output = "err"};
    EXPECT_EQ(finddriver_answer(both), "out");
    EXPECT_EQ(finddriver_answer(errors_only), "err");
}

}  // namespace
}  // namespace kivrel
