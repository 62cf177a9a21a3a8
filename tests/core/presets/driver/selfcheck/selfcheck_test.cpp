/*
 * Runs the driver repair on a scratch SteamVR tree with a fake registry tool, breaks it at one
 * step after another, and checks how it ends. Three ends are allowed: repaired, undone, or stopped
 * with a message naming the folder that holds the originals. The fixture compares a listing of
 * files and registrations taken before a run with what is there after it. Several later tests
 * leave an unfinished undo behind on purpose, then run again to see what is done with that folder.
 * Rebuilding the tree replaces the fake tool too, so a vrpathreg fault has to be armed after it.
 */
#include "presets/driver/selfcheck/selfcheck.h"

#include <algorithm>
#include <limits>
#include <set>

#include "presets/deployment_error.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/driver/stranded.h"
#include "presets/faulty_files.h"
#include "presets/library/json_file.h"
#include "presets/library/operation_folder.h"

namespace kivrel {
namespace {

using platform::FileSystem;
using platform::read_file;
using testing::ElementsAre;
using testing::HasSubstr;

// A failed undo and a finished one both reach the caller as an error, so this piece of the message
// is what tells them apart. It has to match the repair's wording to the letter.
constexpr std::string_view incomplete_marker = "；驱动自检回滚不完整（恢复目录：";

enum class Outcome { repaired, undone, incomplete };

/// A user without administrator rights: what lies in `locked` can be read, not changed.
class LockedFiles : public FileSystem {
public:
    explicit LockedFiles(Path locked) : locked_(std::move(locked)) {}

    void write(const Path& path, std::string_view bytes) override { check(path).FileSystem::write(path, bytes); }
    void write_like(const Path& path, const platform::FileContent& content) override {
        check(path).FileSystem::write_like(path, content);
    }
    void replace(const Path& source, const Path& path) override {
        check(source).check(path).FileSystem::replace(source, path);
    }
    void remove(const Path& path) override { check(path).FileSystem::remove(path); }

private:
    // Throws before the real operation starts, so a refused call changes nothing. It returns the
    // object itself so that a move can check both its ends in one chain. An empty `locked_`
    // refuses nothing, which the registry case below relies on.
    LockedFiles& check(const Path& path) {
        if (!locked_.empty() && platform::is_inside(path, locked_)) throw OsError(std::errc::permission_denied, path);
        return *this;
    }

    Path locked_;
};

class SelfCheck : public SteamVrTree {
protected:
    DriverSelfCheckResult repair(FileSystem& used) {
        return selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, services(used));
    }

    void expect_repaired(const DriverSelfCheckResult& result, const Start& start) {
        EXPECT_EQ(result.registered_path, platform::resolve(driver_root));
        EXPECT_THAT(vrpathreg.state().registrations, ElementsAre(printed(driver_root)));
        EXPECT_EQ(read_file(driver_root / "bin" / "win64" / "driver_kivrels.dll"), "packaged");
        // The old driver binds `steam.app.installed`, a game the package does not have, so one
        // binding is carried over. Without an old driver there is none to carry.
        EXPECT_EQ(result.preserved_binding_count, start.installed ? 1 : 0);
        EXPECT_TRUE(result.steamvr_settings_updated);
        const Json settings = read_json_file(settings_path);
        EXPECT_EQ(settings.get("steamvr").get("activateMultipleDrivers"), Json(true));
        EXPECT_EQ(settings.get("driver_kivrels").get("kivrels_serial_number"), Json("Kivrels"));
        // A setting foreign to the driver has to outlive the rewrite of the file. If there was no
        // file at the start, the lookup has to give a null value.
        EXPECT_EQ(settings.get("名"), start.settings ? Json("值") : Json());
    }

    /// Whatever the repair left beside the driver: its folder, when a fault kept it from going.
    Listing without_repair_folders(Listing found) const {
        for (const Path& left : repair_folders()) {
            std::erase_if(found, [&](const auto& entry) {
                return entry.first == left || platform::is_inside(entry.first, left);
            });
        }
        return found;
    }

    /// The old driver and settings are where the message says, or back in their place.
    void expect_originals_kept(const std::string& message, const Listing& before, const Start& start) {
        const auto opens = message.find("（恢复目录：");
        const auto closes = message.find("）：", opens);
        // If the opening mark is missing, `opens` is npos and a search from there finds nothing
        // either, so this one check covers both marks.
        ASSERT_NE(closes, std::string::npos) << message;
        // Sizes count bytes, not characters: the opening mark is six characters but 18 bytes in
        // UTF-8. From `（恢复目录：/a/b）：` this cuts out `/a/b`.
        const Path kept = path_from(message.substr(opens + std::string_view("（恢复目录：").size(),
                                                   closes - opens - std::string_view("（恢复目录：").size()));
        ASSERT_TRUE(platform::is_folder(kept)) << message;
        const auto holds = [](const Path& path, const std::optional<std::string>& bytes) {
            return bytes ? platform::is_file(path) && read_file(path) == *bytes : !platform::exists(path);
        };
        // The library stands for the whole old driver. Its bytes are "installed" before the repair
        // and "packaged" after it, so finding the old bytes in either place shows that the driver
        // was not lost.
        if (start.installed) {
            const Path library = Path("bin") / "win64" / "driver_kivrels.dll";
            EXPECT_TRUE(holds(driver_root / library, "installed") ||
                        holds(kept / "kivrels.original" / library, "installed"))
                << message;
        }
        const auto original = before.find(settings_path);
        const std::optional<std::string> settings = original == before.end() ? std::nullopt : original->second;
        if (settings) {
            const auto saved = [&] {
                // Copies are matched by content, since their names are numbers such as `0000`. The
                // folder is listed only when the settings in place are not the old ones.
                return std::ranges::any_of(platform::list_folder(kept / "originals"),
                                           [&](const Path& copy) { return holds(copy, settings); });
            };
            EXPECT_TRUE(holds(settings_path, settings) || saved()) << message;
        }
    }

    /// Repairs with a fault in the `number`th operation of the seam, and checks that the repair either succeeded,
    /// or left all as it was, or said where the originals are. False when the fault did not come into play.
    bool repair_with_fault(bool in_files, int number, bool lasting, const Start& start) {
        build(start);
        const Listing before = listing();
        const std::vector<std::string> registrations = vrpathreg.state().registrations;
        // No run gets as far as this number, so the files stay sound while the fault lies in
        // vrpathreg.
        constexpr int never = std::numeric_limits<int>::max();
        FaultyFiles faulty(in_files ? number : never, lasting ? FaultyFiles::Fault::lasting : FaultyFiles::Fault::once);
        if (!in_files)
            vrpathreg.fail_call(number, lasting ? FakeVrpathreg::Fault::lasting : FakeVrpathreg::Fault::once);
        std::optional<DriverSelfCheckResult> result;
        std::string failure;
        try {
            result = repair(faulty);
        } catch (const Error& error) {
            failure = error.message();
        }
        // Calls are numbered from zero: a fault at number 2 has struck once three calls are on
        // record. The comparison takes a size and an int without turning the int unsigned.
        const bool struck = in_files ? faulty.has_failed() : std::cmp_greater(vrpathreg.state().calls.size(), number);
        SCOPED_TRACE(testing::Message() << (in_files ? "file operation " : "vrpathreg call ") << number
                                        << (lasting ? " and on: " : ": ") << failure);
        outcomes.insert(result                                                 ? Outcome::repaired
                        : failure.find(incomplete_marker) != std::string::npos ? Outcome::incomplete
                                                                               : Outcome::undone);
        if (result) {
            expect_repaired(*result, start);
            // A repair can succeed although a fault struck, for instance while its folder was
            // being cleared away. Then the folder may remain; after a run without a fault it must
            // be gone.
            if (!struck) {
                EXPECT_THAT(repair_folders(), testing::IsEmpty());
            }
        } else if (failure.find(incomplete_marker) != std::string::npos) {
            EXPECT_TRUE(lasting) << "a fault that strikes once leaves the undo whole";
            expect_originals_kept(failure, before, start);
        } else {
            // An error without a fault would mean that the repair fails on a sound tree.
            EXPECT_TRUE(struck);
            EXPECT_EQ(without_repair_folders(listing()), before);
            EXPECT_EQ(vrpathreg.state().registrations, registrations);
        }
        return struck;
    }

    std::set<Outcome> outcomes;
};

// Each sweep moves the fault one operation further until a run ends without meeting it. If a
// repair took 30 file operations, numbers 0 to 29 would strike, and number 30 would run through
// and end the sweep. Two starts, two places for the fault and two kinds of fault make eight
// sweeps.
TEST_F(SelfCheck, EndsWholeOrUndoneOrSaysWhereTheOriginalsAre) {
    const std::vector<Start> starts{{}, {.installed = false, .registered = false, .settings = false}};
    for (const Start& start : starts) {
        for (const bool in_files : {true, false}) {
            for (const bool lasting : {false, true}) {
                for (int number = 0; repair_with_fault(in_files, number, lasting, start); ++number) {
                    // Bounds the sweep, which would not end if each run went on reporting that its
                    // fault had struck.
                    ASSERT_LT(number, 500);
                }
            }
        }
    }
    // Shows that the sweeps reached all three ends; otherwise the checks for one of them might not
    // have run at all.
    EXPECT_EQ(outcomes, (std::set{Outcome::repaired, Outcome::undone, Outcome::incomplete}));
}

// The refusal comes once as an exit code with the tool's words and once as an exception from the
// file seam. Both have to reach the caller as an OsError that counts as a permission error; an
// error of another type escapes the catch and fails the test.
TEST_F(SelfCheck, WithoutRightsTheRefusalReachesTheCallerAndNothingChanges) {
    struct Case {
        const char* locked;
        bool registry_locked;
        Path locked_folder;
    };
    for (const Case& each : {Case{"registry", true, {}}, Case{"settings", false, settings_path.parent_path()}}) {
        SCOPED_TRACE(each.locked);
        build();
        const Listing before = listing();
        const std::vector<std::string> registrations = vrpathreg.state().registrations;
        LockedFiles locked(each.locked_folder);
        SelfCheckServices used = services(locked);
        if (each.registry_locked) {
            // Looking up the driver still works, so the repair gets past its reading and is
            // refused at a later call, such as one that changes the registry.
            used.run_vrpathreg = [reader = vrpathreg.runner()](const platform::Command& command) {
                if (command.arguments.front() == "finddriver") return reader(command);
                return platform::ProcessResult{.exit_code = 5, .error_output = "Access is denied.\n"};
            };
        }
        try {
            selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, used);
            ADD_FAILURE() << "repaired without rights";
        } catch (const OsError& error) {
            EXPECT_TRUE(error.is_permission_error()) << error.message();
        }
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(vrpathreg.state().registrations, registrations);
    }
}

// The registry stops answering as the new driver is added, and the undo cannot put the registration back: the
// folder stays, its lock let go. The next run finishes the undo first, then repairs.
TEST_F(SelfCheck, TheNextRunFinishesAnUndoLeftIncomplete) {
    // Number 2 is the third call. The fault has to last, because the undo needs the registry as
    // well and would succeed after a single failure.
    vrpathreg.fail_call(2, FakeVrpathreg::Fault::lasting);
    EXPECT_THAT([&] { repair(files); },
                testing::ThrowsMessage<ControllerDeploymentError>(HasSubstr(incomplete_marker)));
    ASSERT_THAT(repair_folders(), testing::SizeIs(1));
    // Calls are numbered from zero, so -1 matches none and the tool answers again.
    vrpathreg.fail_call(-1);
    const DriverSelfCheckResult result = repair(files);
    // The full start expects one preserved binding. That binding comes from the old driver, so
    // this also shows that the driver was back before the new repair read it.
    expect_repaired(result, {});
    EXPECT_THAT(repair_folders(), testing::IsEmpty());
}

TEST_F(SelfCheck, RefusesWhatItCannotUndoNamingTheFolderAndChangesNothing) {
    vrpathreg.fail_call(2, FakeVrpathreg::Fault::lasting);
    EXPECT_THROW(repair(files), ControllerDeploymentError);
    vrpathreg.fail_call(-1);
    const Path left = repair_folders().at(0);
    // Takes away the saved settings, so the undo that the next run owes can no longer be
    // completed.
    files.remove(left / "originals" / "0000");
    const Listing before = listing();
    const std::vector<std::string> registrations = vrpathreg.state().registrations;
    EXPECT_THAT([&] { repair(files); },
                testing::ThrowsMessage<ControllerDeploymentError>(testing::AllOf(
                    HasSubstr("上次中断的操作无法完整撤销，本次操作未执行（恢复目录：" + path_text(left)),
                    HasSubstr("，内有：journal.json, lock, originals/）："),
                    HasSubstr("恢复 SteamVR 设置失败: 恢复目录中没有它的副本"))));
    // The repair's folder is left out on both sides: what must stay as it was is the driver, the
    // settings and whatever else lies in the tree.
    EXPECT_EQ(without_repair_folders(listing()), without_repair_folders(before));
    EXPECT_EQ(vrpathreg.state().registrations, registrations);
}

// A journal whose state this version does not know, written by another, cannot tell that its copies are unneeded.
TEST_F(SelfCheck, RefusesAFolderWhoseJournalItCannotReadAndKeepsIt) {
    vrpathreg.fail_call(2, FakeVrpathreg::Fault::lasting);
    EXPECT_THROW(repair(files), ControllerDeploymentError);
    vrpathreg.fail_call(-1);
    const Path left = repair_folders().at(0);
    std::string journal = read_file(left / "journal.json");
    // Both words are ten characters with their quotes, so the journal stays well-formed JSON and
    // differs in nothing but its state.
    journal.replace(journal.find("\"changing\""), 10, "\"resuming\"");
    files.write(left / "journal.json", journal);
    const Listing before = listing();
    EXPECT_THAT([&] { repair(files); },
                testing::ThrowsMessage<ControllerDeploymentError>(
                    testing::AllOf(HasSubstr("（恢复目录：" + path_text(left)), HasSubstr("操作日志的状态无效"))));
    EXPECT_EQ(listing(), before);
}

// A deployment may run beside SteamVR, and is the one that finds this folder: the driver folders stay as they are.
TEST_F(SelfCheck, LeavesItsUndoToWaitUntilSteamVrHasEnded) {
    if (!platform::is_windows()) GTEST_SKIP() << "Only on Windows does tasklist tell what runs";
    vrpathreg.fail_call(2, FakeVrpathreg::Fault::lasting);
    EXPECT_THROW(repair(files), ControllerDeploymentError);
    vrpathreg.fail_call(-1);
    const Path left = repair_folders().at(0);
    // Recovery is handed a command runner and no list of processes, so the fake itself has to
    // report SteamVR as running.
    vrpathreg.state().running = {"vrserver.exe"};
    const Listing before = listing();
    EXPECT_THAT(
        [&] {
            const TreeLock held =
                recover_interrupted_driver_operations(files, steamvr, std::nullopt, vrpathreg.runner());
        },
        testing::ThrowsMessage<ControllerDeploymentError>(testing::AllOf(
            HasSubstr("（恢复目录：" + path_text(left)), HasSubstr("SteamVR 正在运行，请完全退出后重试"))));
    EXPECT_EQ(listing(), before);
}

TEST_F(SelfCheck, LeavesALiveOperationsFolderAlone) {
    OperationFolder live(files, drivers, ".kivrels-selfcheck-", "driver_selfcheck");
    // A journal in this state is what an interrupted operation leaves behind. What marks this one
    // as alive is the lock that `live` holds until the test ends.
    live.journal().record(files, OperationState::changing, {{"installed", path_text(driver_root)}});
    put_at(live.path() / "kivrels.original" / "kept", "old driver");
    // The lock itself cannot even be read on Windows while it is held.
    const auto held = [&] {
        Listing found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(live.path())) {
            if (file_name(entry.path()) == "lock") continue;
            found[entry.path()] = entry.is_directory() ? std::nullopt : std::optional(read_file(entry.path()));
        }
        return found;
    };
    const Listing before = held();
    expect_repaired(repair(files), {});
    EXPECT_EQ(held(), before);
}

TEST_F(SelfCheck, RefusesWhileSteamVrRuns) {
    const Listing before = listing();
    SelfCheckServices used = services(files);
    used.running_steamvr_processes = [] { return std::vector<std::string>{"vrserver.exe", "vrmonitor.exe"}; };
    EXPECT_THAT([&] { selfcheck_and_repair_driver(steamvr, path_text(steamvr), package, used); },
                testing::ThrowsMessage<ControllerDeploymentError>(
                    testing::StrEq("SteamVR 正在运行，请完全退出后重试: vrserver.exe, vrmonitor.exe")));
    EXPECT_EQ(listing(), before);
    // Not even a lookup is made: the check for running processes comes before the first registry
    // call.
    EXPECT_THAT(vrpathreg.state().calls, testing::IsEmpty());
}

}  // namespace
}  // namespace kivrel
