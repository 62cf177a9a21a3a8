/*
 * Runs the registration functions against a fake vrpathreg, whose registrations and recorded calls
 * are held in memory. A test sets up registered(), calls a function through `tool`, then looks at
 * what is left there or at how many calls were made. Where the fake's own answers do not serve, a
 * test passes a lambda as the runner instead.
 */
#include "presets/driver/registration_snapshot.h"

#include <gmock/gmock.h>

#include "presets/deployment_error.h"
#include "presets/driver/fake_vrpathreg.h"

namespace kivrel {
namespace {

using testing::ThrowsMessage;

class Registrations : public testing::Test {
protected:
    std::vector<std::string>& registered() { return fake.state().registrations; }
    const std::vector<std::vector<std::string>>& calls() { return fake.state().calls; }

    // Declared before `tool`, whose initializer asks it for a runner: members are initialized in
    // the order of their declaration.
    FakeVrpathreg fake;
    const Vrpathreg tool{"SteamVR", fake.runner()};
    const RegistrationRules& rules = conversion_registrations();
};

TEST_F(Registrations, AreCapturedAndRemovedByFolder) {
    // As the tool is given them, in the system's own spelling.
    registered() = {path_text(path_from("C:/SteamVR/drivers/simplecontroller")), "C:/elsewhere/other"};
    const RegistrationSnapshot snapshot = capture_registrations(tool, rules);
    // A name with no registration gives an empty list, not an error.
    EXPECT_TRUE(snapshot.paths_for("kivrels").empty());
    EXPECT_EQ(snapshot.paths_for("simplecontroller"), std::vector{path_from("C:/SteamVR/drivers/simplecontroller")});
    EXPECT_TRUE(holds_snapshot(tool, rules, snapshot));
    unregister_snapshot(tool, snapshot);
    EXPECT_EQ(registered(), std::vector<std::string>{"C:/elsewhere/other"});
    // The snapshot still lists the simplecontroller folder, which is no longer registered, so the
    // two differ.
    EXPECT_FALSE(holds_snapshot(tool, rules, snapshot));
}

TEST_F(Registrations, OfNoDriverRemoveNothing) {
    unregister_snapshot(tool, capture_registrations(tool, rules));
    // Both calls are the capture's, one for each name; removing an empty snapshot adds none.
    EXPECT_EQ(calls().size(), 2U);
}

TEST_F(Registrations, RepeatedOnesAreRefusedBeforeTheNextNameIsAsked) {
    // Different folders, but the same last part: that is enough to count as a repeated
    // registration of kivrels.
    registered() = {"C:/a/kivrels", "C:/b/kivrels"};
    EXPECT_THAT([&] { capture_registrations(tool, rules); },
                ThrowsMessage<ControllerDeploymentError>("kivrels 存在重复注册但无法唯一枚举，转换已在写入前中止"));
    EXPECT_EQ(calls().size(), 1U);
}

TEST_F(Registrations, AreReadFromTheErrorOutputWhenTheOutputIsEmpty) {
    // Gives this one answer whatever the command, so only the paths for kivrels are looked at.
    const Vrpathreg quiet("SteamVR", [](const platform::Command&) {
        return platform::ProcessResult{.exit_code = 0, .error_output = "Driver : C:\\SteamVR\\drivers\\kivrels\n"};
    });
    EXPECT_EQ(capture_registrations(quiet, rules).paths_for("kivrels"),
              std::vector{path_from("C:\\SteamVR\\drivers\\kivrels")});
    const Vrpathreg mute("SteamVR", [](const platform::Command&) {
        // Success with text that holds no driver path is an error, not an absent driver. The
        // message quotes the text trimmed.
        return platform::ProcessResult{.exit_code = 0, .output = " nothing here \n"};
    });
    EXPECT_THAT([&] { capture_registrations(mute, rules); },
                ThrowsMessage<ControllerDeploymentError>("vrpathreg finddriver 未返回有效驱动路径: nothing here"));
}

TEST_F(Registrations, AreVerifiedOnceTheDriverIsInstalled) {
    const Path installed = path_from("C:/SteamVR/drivers/kivrels");
    const auto verify = [&] { verify_registration(tool, rules, installed); };
    EXPECT_THAT(verify, ThrowsMessage<ControllerDeploymentError>("Kivrels 注册验证失败"));
    // The name is found now, but in another folder, which gives an error of its own.
    registered() = {"C:/other/kivrels"};
    EXPECT_THAT(verify, ThrowsMessage<ControllerDeploymentError>("Kivrels 注册路径验证失败"));
    // The installed path is right here; the simplecontroller entry alone makes it fail, until
    // pop_back() drops it.
    registered() = {"C:/SteamVR/drivers/kivrels", "C:/SteamVR/drivers/simplecontroller"};
    EXPECT_THAT(verify, ThrowsMessage<ControllerDeploymentError>("旧驱动注册清理验证失败"));
    registered().pop_back();
    EXPECT_NO_THROW(verify());
}

TEST_F(Registrations, ReportMissingRightsForEveryOperation) {
    fake.state().failure.error_output = "Unable to read path registry";
    // Lasts from the first call on, so the one fault serves all three operations below.
    fake.fail_call(0, FakeVrpathreg::Fault::lasting);
    EXPECT_THAT([&] { add_driver(tool, "C:/x/kivrels"); },
                ThrowsMessage<PermissionRefused>("Unable to read path registry"));
    EXPECT_THAT([&] { remove_drivers_named(tool, "kivrels"); },
                ThrowsMessage<PermissionRefused>("Unable to read path registry"));
    // Changes the text of the fault still in force: without the registry message, the error is the
    // general one, with nothing after its colon once trimmed.
    fake.state().failure.error_output = " \n";
    EXPECT_THAT([&] { remove_drivers_named(tool, "kivrels"); },
                ThrowsMessage<ControllerDeploymentError>("vrpathreg removedriverswithname 失败: "));
}

}  // namespace
}  // namespace kivrel
