/*
 * Runs the conversion over a real tree and checks that it ends in one of two states: wholly
 * converted, or as it was before. The tests take a snapshot of the files and registrations, then
 * convert through files or a vrpathreg that may fail at a chosen step. On an error, the message
 * decides how strict the check is: if it admits an incomplete rollback, each original need only
 * survive in place or in scratch, and otherwise everything outside scratch must be back. The
 * sweeps lay the tree again for each run and move the fault one step on, until a run meets none.
 */
#include "presets/driver/conversion/conversion.h"

#include "presets/deployment_error.h"
#include "presets/driver/conversion/legacy_install.h"
#include "presets/faulty_files.h"
#include "presets/library/json_file.h"
#include "support/json_reader.h"

namespace kivrel {
namespace {

using platform::read_file;
using testing::HasSubstr;
using Contents = std::map<Path, std::string>;

// Has to match the name that the conversion gives its own folder. With another prefix nothing
// would count as scratch, and the test that keeps this folder from being removed would hold
// nothing back.
constexpr std::string_view scratch_prefix = ".kivrels-legacy-conversion-";
// Ends just before the folder's path, so a test finds the path where this match stops and cuts it
// off at the next "）：".
constexpr std::string_view incomplete = "；旧驱动转换回滚不完整（恢复目录：";

// Searches the whole path, so a file at any depth below the scratch folder counts too.
bool in_scratch(const Path& path) { return path_text(path).find(scratch_prefix) != std::string::npos; }

// Erases from its own copy, so the caller's snapshot stays whole.
Contents outside_scratch(Contents contents) {
    std::erase_if(contents, [](const auto& file) { return in_scratch(file.first); });
    return contents;
}

class Conversion : public LegacyInstall {
protected:
    // File faults come in through the argument and vrpathreg faults through the fixture's
    // registry, so a test can set either without the other.
    LegacyControllerConversionResult convert(platform::FileSystem& through, bool register_driver = true) {
        return convert_legacy_controller(through, argument(), sources(), register_driver);
    }

    Json json_at(std::string_view name) const { return parse_json(read_file(in_base(name)), JsonDialect::python); }

    void expect_converted() const {
        const Path input = drivers() / "kivrels" / "resources" / "input";
        const Json profile = parse_json(read_file(input / "kivrels_profile.json"), JsonDialect::python);
        EXPECT_EQ(profile.text_of("controller_type"), "kivrels");
        // lay() spreads four app keys over the tree: steam.app.1 in the legacy driver, .2 in the
        // account's binding, .3 in the installed driver and .9 in the packaged one.
        EXPECT_EQ(profile.get("default_bindings").if_array()->size(), 4U);
        EXPECT_FALSE(platform::exists(drivers() / "simplecontroller"));
        // Compares the whole list, so a legacy registration left beside the new one fails as well.
        EXPECT_EQ(registry.state().registrations,
                  std::vector{FakeVrpathreg::printed(path_text(drivers() / "kivrels"))});
        EXPECT_EQ(json_at("steam/userdata/7/250820/remote/binding_config.json").text_of("name"), "Kivrels");
        EXPECT_EQ(json_at("uevr/Game/game.json").text_of("controller_type"), "kivrels");
        EXPECT_FALSE(json_at("steam/config/steamvr.vrsettings").find("driver_simplecontroller"));
    }

    /// As before, or, when the rollback says it is incomplete, with every original file still somewhere.
    void expect_undone(const std::string& message, const Contents& before, const std::vector<std::string>& registered,
                       bool exact) const {
        const Contents now = contents();
        if (message.find(incomplete) == std::string::npos) {
            // The expected side never holds scratch files. With exact, one left behind is
            // therefore a difference; without it, scratch files are dropped from both sides, since
            // a lasting fault can also stop the clean-up.
            EXPECT_EQ(exact ? now : outside_scratch(now), outside_scratch(before)) << message;
            EXPECT_EQ(registry.state().registrations, registered) << message;
            return;
        }
        for (const auto& [path, bytes] : before) {
            const bool kept = std::ranges::any_of(now, [&](const auto& file) {
                // A file still at its own path must have its old bytes. In scratch only the bytes
                // are compared, because the copies there go by names of their own.
                return file.second == bytes && (file.first == path || in_scratch(file.first));
            });
            EXPECT_TRUE(kept) << path_text(path) << " is lost after: " << message;
        }
    }
};

TEST_F(Conversion, ConvertsTheWholeInstallation) {
    const LegacyControllerConversionResult result = convert(files);
    expect_converted();
    EXPECT_EQ(result.removed_driver_identities, (std::vector<std::string>{"simplecontroller"}));
    EXPECT_EQ(result.steam_binding_count, 1U);
    EXPECT_EQ(result.uevr_profile_count, 1U);
    EXPECT_EQ(result.preserved_default_binding_count, 3U);
    EXPECT_EQ(result.registered_path, platform::resolve(drivers() / "kivrels"));
    // Dropping scratch files must not change the count, which means that none was left.
    EXPECT_THAT(outside_scratch(contents()), testing::SizeIs(contents().size()));
}

// Each operation fails in turn, once or from then on, until the conversion runs through.
TEST_F(Conversion, EndsWholeOrAsBeforeWhicheverFileOperationFails) {
    for (const auto fault : {FaultyFiles::Fault::once, FaultyFiles::Fault::lasting}) {
        // Has no upper bound: the loop ends at the first run that succeeds without having met its
        // fault.
        for (int operation = 0;; ++operation) {
            // The run before may have converted the tree or left a scratch folder, so each one
            // starts from the first state, and the snapshots must follow this call.
            lay();
            const Contents before = contents();
            const std::vector<std::string> registered = registry.state().registrations;
            FaultyFiles faulty(operation, fault);
            try {
                convert(faulty);
            } catch (const Error& error) {
                // An error without the planned fault is a failure of its own. The assertion leaves
                // the test there, as the loop might otherwise never end.
                ASSERT_TRUE(faulty.has_failed()) << error.message();
                expect_undone(error.message(), before, registered, fault == FaultyFiles::Fault::once);
                continue;
            }
            // A conversion may succeed although an operation failed, for example while it clears
            // up. It must then be whole, and the sweep goes on to the next operation.
            expect_converted();
            if (!faulty.has_failed()) break;
        }
    }
}

TEST_F(Conversion, EndsWholeOrAsBeforeWhicheverVrpathregRunFails) {
    for (const bool lasting : {false, true}) {
        for (int call = 0;; ++call) {
            lay();
            const Contents before = contents();
            const std::vector<std::string> registered = registry.state().registrations;
            registry.fail_call(call, lasting ? FakeVrpathreg::Fault::lasting : FakeVrpathreg::Fault::once);
            try {
                convert(files);
            } catch (const Error& error) {
                ASSERT_TRUE(registry.has_failed()) << error.message();
                EXPECT_THAT(error.message(), HasSubstr("vrpathreg failed"));
                // Exact even for a lasting fault: only vrpathreg fails here, so nothing keeps the
                // files from being put back and cleared up.
                expect_undone(error.message(), before, registered, true);
                continue;
            }
            expect_converted();
            if (!registry.has_failed()) break;
        }
    }
}

TEST_F(Conversion, AnIncompleteRollbackNamesEveryUndoThatFailed) {
    // From this run on all runs fail: first the removedriver that breaks the conversion, then the
    // three registry steps of its undo.
    registry.fail_call(2, FakeVrpathreg::Fault::lasting);
    const std::string legacy = FakeVrpathreg::printed(path_text(drivers() / "simplecontroller"));
    try {
        convert(files);
        FAIL();
    } catch (const ControllerDeploymentError& error) {
        const std::string& message = error.message();
        const std::size_t start = message.find(incomplete) + incomplete.size();
        const std::string scratch = message.substr(start, message.find("）：") - start);
        // The folder's name is taken from the message and put back into the expected text, so all
        // the rest is compared word for word, including the order of the failed undos.
        EXPECT_EQ(message,
                  "vrpathreg removedriver 失败: vrpathreg failed" + std::string(incomplete) + scratch +
                      "）：清理 kivrels 注册失败: vrpathreg removedriverswithname 失败: vrpathreg failed；"
                      "清理 simplecontroller 注册失败: vrpathreg removedriverswithname 失败: vrpathreg failed；"
                      "恢复注册 " +
                      legacy + " 失败: vrpathreg adddriver 失败: vrpathreg failed");
        EXPECT_TRUE(platform::is_folder(path_from(scratch) / "originals"));
        // The legacy folder is back although its registration is not: a failed registry undo does
        // not stop the undo of files.
        EXPECT_TRUE(platform::is_folder(drivers() / "simplecontroller"));
    }
}

TEST_F(Conversion, MissingRightsReachTheCallerWhenNothingWasChanged) {
    registry.state().refuse_changes = true;
    const Contents before = contents();
    // The matcher wants the whole text, so a rollback note added to it would fail, as would
    // another error type.
    EXPECT_THAT([&] { convert(files); }, testing::ThrowsMessage<PermissionRefused>("Access is denied."));
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(registry.state().registrations,
              std::vector{FakeVrpathreg::printed(path_text(drivers() / "simplecontroller"))});
}

TEST_F(Conversion, AnIncompleteRollbackKeepsTheScratchFolderWithTheOriginals) {
    registry.state().failure.error_output = "Access is denied.";
    registry.fail_call(5, FakeVrpathreg::Fault::lasting);
    struct Stuck : platform::FileSystem {
        Path settings;
        void check(const Path& path) const {
            // Goes by the parent folder, so a temporary file written beside the settings is
            // refused like the settings file itself.
            if (path.parent_path() == settings.parent_path() && fail) throw OsError(std::errc::io_error, path);
        }
        void write(const Path& path, std::string_view bytes) override {
            check(path);
            FileSystem::write(path, bytes);
        }
        // As a file is put back.
        void write_like(const Path& path, const platform::FileContent& content) override {
            check(path);
            FileSystem::write_like(path, content);
        }
        bool fail = false;
        void replace(const Path& source, const Path& destination) override {
            FileSystem::replace(source, destination);
            // Set only after the real replace, so the conversion's own change to the settings gets
            // through and the fault waits for the rollback.
            if (destination == settings) fail = true;
        }
    } stuck;
    stuck.settings = in_base("steam/config/steamvr.vrsettings");
    const std::string settings = read_file(stuck.settings);
    try {
        convert(stuck);
        FAIL();
    } catch (const ControllerDeploymentError& error) {
        const std::string& message = error.message();
        // The failure that started the rollback comes first in the message; the undos that failed
        // follow it.
        EXPECT_THAT(message, testing::StartsWith("Access is denied."));
        EXPECT_THAT(message, HasSubstr(incomplete));
        EXPECT_THAT(message, HasSubstr("恢复文件 " + path_text(stuck.settings) + " 失败: "));
        EXPECT_THAT(message, HasSubstr("恢复注册 "));
        const std::size_t start = message.find(incomplete) + incomplete.size();
        const Path scratch = path_from(message.substr(start, message.find("）：") - start));
        const Json index = parse_json(read_file(scratch / "originals" / "index.json"), JsonDialect::python);
        // The index pairs each original path with the name of its copy, so the copy is looked up
        // by path and not by a guessed name.
        const auto entry = std::ranges::find(*index.if_array(), path_text(stuck.settings),
                                             [](const Json& item) { return item.text_of("path"); });
        ASSERT_NE(entry, index.if_array()->end());
        EXPECT_EQ(read_file(scratch / "originals" / path_from(entry->text_of("copy"))), settings);
    }
}

TEST_F(Conversion, AFailureToRemoveTheOldCopyAfterVerificationStillSucceeds) {
    // Only the emptied folder itself stays.
    struct Undeletable : platform::FileSystem {
        void remove_in(const platform::HeldFolder& folder, std::string_view name) override {
            if (name.starts_with(scratch_prefix))
                throw OsError(std::errc::permission_denied, folder.path() / path_from(name));
            FileSystem::remove_in(folder, name);
        }
    } undeletable;
    convert(undeletable);
    expect_converted();
    // Lists folders, because a snapshot maps files to their bytes and would not show an empty one.
    EXPECT_TRUE(
        std::ranges::any_of(platform::list_folder(drivers()), [](const Path& child) { return in_scratch(child); }));
}

TEST_F(Conversion, WithoutRegistrationsRunsNoVrpathreg) {
    const LegacyControllerConversionResult result = convert(files, false);
    EXPECT_TRUE(registry.state().calls.empty());
    EXPECT_EQ(result.registered_path, platform::resolve(drivers() / "kivrels"));
    // The files are converted all the same, while the registry still names the legacy folder.
    EXPECT_EQ(registry.state().registrations,
              std::vector{FakeVrpathreg::printed(path_text(drivers() / "simplecontroller"))});
}

TEST_F(Conversion, RefusesWhatNeedsNoConversionWithoutAScratchFolder) {
    convert(files);
    const Contents converted = contents();
    EXPECT_THAT([&] { convert(files); },
                testing::ThrowsMessage<ControllerDeploymentError>("未检测到需要转换的旧控制器状态"));
    EXPECT_EQ(contents(), converted);
}

TEST_F(Conversion, RefusesWhileSteamVrRuns) {
    if (!platform::is_windows()) GTEST_SKIP() << "Only Windows lists processes";
    registry.state().running = {"vrmonitor.exe"};
    const Contents before = contents();
    EXPECT_THAT([&] { convert(files); },
                testing::ThrowsMessage<ControllerDeploymentError>("SteamVR 正在运行，请完全退出后重试: vrmonitor.exe"));
    EXPECT_EQ(contents(), before);
    // The refusal comes before the first run of vrpathreg, even one that would only ask.
    EXPECT_TRUE(registry.state().calls.empty());
}

}  // namespace
}  // namespace kivrel
