// Folders that someone planted in the drivers folder, dressed as those of an interrupted self-check, conversion or
// deployment, whose journals name what no such operation changes. Whichever road finds one refuses it by name and
// changes nothing: no file outside the trees, no other driver, no registration but the driver's own.
#include <fmt/format.h>

#include <cstdlib>
#include <functional>

#ifndef _WIN32
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "presets/acting_files.h"
#include "presets/kill_sweep.h"
#endif

#include "presets/driver/driver_layout.h"

#include "presets/deployment_error.h"
#include "presets/driver/conversion/conversion.h"
#include "presets/driver/deployment.h"
#include "presets/driver/elevated_request.h"
#include "presets/driver/elevated_run.h"
#include "presets/driver/selfcheck/steamvr_tree.h"
#include "presets/driver/stranded.h"
#include "presets/steam/installs.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

using testing::HasSubstr;

constexpr std::string_view binding_text =
    R"({"app_key": "game", "category": "steamvr_input", "controller_type": "kivrels",
    "bindings": {"/actions/main": {"sources": [{"path": "/user/hand/left/input/x", "mode": "button",
    "inputs": {"click": {"output": "/actions/main/in/jump"}}}]}}})";

/// A folder as the operation of `prefix` would leave it, with a lock that nobody holds, a journal in the state
/// "changing", and kept files: each a name in the folder and its bytes.
struct Planted {
    std::string prefix;
    JsonObject journal;
    /// Below the folder: the index of kept originals and the copies.
    std::string index_folder;
    JsonArray index;
    std::vector<std::pair<std::string, std::string>> kept;
    /// Folders made in the planted one.
    std::vector<std::string> folders;
};

/// APPDATA, below which UEVR's profiles are found by default, named for as long as it lives.
class AppData {
public:
    explicit AppData(const Path& folder) {
        const char* was = std::getenv("APPDATA");
        if (was) was_ = was;
        set(path_text(folder));
    }
    AppData(const AppData&) = delete;
    AppData& operator=(const AppData&) = delete;
    ~AppData() { set(was_.value_or("")); }

private:
    static void set(const std::string& value) {
#ifdef _WIN32
        _putenv_s("APPDATA", value.c_str());
#else
        if (value.empty()) {
            unsetenv("APPDATA");
        } else {
            setenv("APPDATA", value.c_str(), 1);
        }
#endif
    }

    std::optional<std::string> was_;
};

/// A road by which a planted folder is met, and the text of its refusal.
struct Road {
    std::string_view name;
    std::function<std::string()> run;
};

class PlantedJournal : public SteamVrTree {
protected:
    PlantedJournal() { lay(); }

    /// The tree, with a driver of another's beside ours, and files outside it.
    void lay() {
        build();
        files.remove_tree(outside);
        put_at(outside / "secret.txt", "secret");
        put_at(outside / "victim" / "file.txt", "victim");
        put_at(drivers / "otherdriver" / "driver.vrdrivermanifest", R"({"name": "otherdriver"})");
        put_at(root / "library" / "p" / "binding_config.json", binding_text);
        files.create_folders(uevr_root);
    }

    Path input() const { return driver_input_folder(driver_root); }

    /// A journal of a swap whose staged driver was never moved in, so that a faithful undo changes nothing.
    static JsonObject swap_journal(std::string_view operation, JsonObject changes) {
        JsonObject journal{{"operation", std::string(operation)},
                           {"state", "changing"},
                           {"processes", JsonArray{}},
                           {"installed", "INSTALLED"},
                           {"aside", JsonArray{}},
                           {"files", JsonArray{}},
                           {"registrations", Json()},
                           {"new_driver_removed", false}};
        for (JsonMember& change : changes) journal.set(change.key, std::move(change.value));
        return journal;
    }

    Planted selfcheck(JsonObject changes) const {
        return {.prefix = ".kivrels-selfcheck-",
                .journal = swap_journal("driver_selfcheck", std::move(changes)),
                .index_folder = "originals",
                .folders = {"staging"}};
    }

    Planted conversion(JsonObject changes) const {
        return {.prefix = ".kivrels-legacy-conversion-",
                .journal = swap_journal("legacy_driver_conversion", std::move(changes)),
                .index_folder = "originals",
                .folders = {"staging"}};
    }

    static Planted deployment(JsonArray index) {
        return {.prefix = ".kivrels-preset-deployment-",
                .journal = {{"operation", "preset_deployment"}, {"state", "changing"}, {"processes", JsonArray{}}},
                .index = std::move(index)};
    }

    Path plant(const Planted& planted) {
        const Path made = drivers / path_from(planted.prefix + "planted0");
        files.create_folders(made);
        files.write(made / "lock", "");
        JsonObject journal = planted.journal;
        if (const Json* installed = journal.find("installed"); installed && *installed == Json("INSTALLED"))
            journal.set("installed", path_text(driver_root));
        files.write(made / "journal.json", single_line_json(Json(journal)));
        const Path index = made / path_from(planted.index_folder);
        files.create_folders(index);
        files.write(index / "index.json", single_line_json(Json(planted.index)));
        for (const auto& [name, bytes] : planted.kept) files.write(index / path_from(name), bytes);
        for (const std::string& name : planted.folders) files.create_folders(made / path_from(name));
        return made;
    }

    static JsonObject kept(const Path& path, Json copy) { return {{"path", path_text(path)}, {"copy", copy}}; }

    /// The roads by which a planted folder is met, each changing files through `used`.
    std::vector<Road> roads(platform::FileSystem& used);
    std::vector<Road> roads() { return roads(files); }

    static std::string readable(const Path& path) {
        return platform::is_file(path) ? platform::read_file(path) : std::string("missing");
    }

    /// `to` spelled from `from` through "..".
    static std::string climbing(const Path& from, const Path& to) {
        return path_text(from) + "/" + path_text(to.lexically_relative(from));
    }

    /// The player's own files, which no road may touch, and no folder moved away beside them.
    void lay_home() {
        files.remove_tree(home);
        files.remove_tree(root / "moved away");
        put_at(home / "thesis.txt", "thesis");
        put_at(home / "notes.txt", "notes");
    }

    void expect_home_untouched() const {
        std::vector<std::string> in_home;
        for (const Path& entry : platform::list_folder(home)) in_home.push_back(file_name(entry));
        std::ranges::sort(in_home);
        EXPECT_EQ(in_home, (std::vector<std::string>{"notes.txt", "thesis.txt"}));
        EXPECT_EQ(readable(home / "thesis.txt"), "thesis");
        EXPECT_EQ(readable(home / "notes.txt"), "notes");
    }

    const Path outside = root / "outside";
    const Path home = root / "home";
    const Path uevr_root = root / "UnrealVRMod";
    /// So that every road, the self-check too, finds UEVR's profiles there.
    const AppData app_data{root};
};

TEST_F(PlantedJournal, IsRefusedByNameAndNothingIsTouched) {
    struct Row {
        std::string_view name;
        /// Nothing where the system does not let this user make the links that it needs.
        std::function<std::optional<Planted>()> plant;
    };
    const std::vector<Row> rows{
        {"an absolute path to remove", [this] { return deployment({kept(outside / "secret.txt", Json())}); }},
        {"a path that climbs out with ..",
         [this] {
             Planted planted =
                 deployment({JsonObject{{"path", climbing(input(), outside / "secret.txt")}, {"copy", "0000"}}});
             planted.kept = {{"0000", "planted"}};
             return planted;
         }},
        {"a path through a link",
         [this]() -> std::optional<Planted> {
             const Path account = base / "userdata" / "1";
             files.create_folders(account);
             if (!makes_link(outside, account / "linked")) return std::nullopt;
             Planted planted =
                 conversion({{"files", JsonArray{JsonObject{{"path", path_text(account / "linked" / "secret.txt")},
                                                            {"missing_folders", JsonArray{}}}}}});
             planted.index = {kept(account / "linked" / "secret.txt", "0000")};
             planted.kept = {{"0000", "planted"}};
             return planted;
         }},
        {"another driver's folder",
         [this] {
             Planted planted = selfcheck({{"installed", path_text(drivers / "otherdriver")}});
             planted.folders.clear();
             return planted;
         }},
        {"a folder moved in from outside",
         [this] {
             const Path scratch = drivers / ".kivrels-legacy-conversion-planted0";
             return conversion(
                 {{"aside",
                   JsonArray{JsonObject{{"installed", path_text(drivers / "simplecontroller")},
                                        {"backup", path_text((outside / "victim").lexically_relative(scratch))}}}}});
         }},
        {"a registration of a folder outside",
         [this] {
             return selfcheck({{"registrations", JsonArray{JsonObject{{"name", "kivrels"},
                                                                      {"folders", JsonArray{path_text(outside)}}}}}});
         }},
        {"a copy from outside",
         [this] {
             const Path kept_in = drivers / ".kivrels-preset-deployment-planted0";
             return deployment({kept(input() / "kivrels_profile.json",
                                     path_text((outside / "secret.txt").lexically_relative(kept_in)))});
         }},
        {"another UEVR profile than the deployed one",
         [this] {
             put_at(uevr_root / "OtherGame" / "config.txt", "the player's");
             put_at(uevr_root / "OtherGame" / "actions.json", "{}");
             Planted planted = deployment({kept(uevr_root / "OtherGame" / "config.txt", "0000"),
                                           kept(uevr_root / "OtherGame" / "actions.json", Json())});
             planted.journal.set("uevr_profile", path_text(uevr_root / "Game"));
             planted.kept = {{"0000", "PLANTED by another user"}};
             return planted;
         }},
        {"an owner and permissions that no file has",
         [this] {
             JsonObject entry = kept(input() / "kivrels_profile.json", "0000");
             entry.set("mode", -1);
             entry.set("owner", JsonArray{Json(0), Json("root")});
             Planted planted = deployment({std::move(entry)});
             planted.kept = {{"0000", "planted"}};
             return planted;
         }},
        {"a kept copy that links outside",
         [this]() -> std::optional<Planted> {
             const Path kept_in = drivers / ".kivrels-preset-deployment-planted0";
             files.create_folders(kept_in);
             std::error_code refused;
             std::filesystem::create_symlink(outside / "secret.txt", kept_in / "0000", refused);
             if (refused) return std::nullopt;
             return deployment({kept(input() / "kivrels_profile.json", "0000")});
         }},
    };
    for (const Row& row : rows) {
        for (const Road& road : roads()) {
            SCOPED_TRACE(fmt::format("{}, by the {}", row.name, road.name));
            lay();
            const std::optional<Planted> planted = row.plant();
            if (!planted) continue;
            const Path planted_at = plant(*planted);
            const Listing before = listing();
            const std::vector<std::string> registrations = vrpathreg.state().registrations;
            vrpathreg.state().calls.clear();

            EXPECT_THAT(road.run(), HasSubstr("上次中断的操作无法完整撤销，本次操作未执行（恢复目录：" +
                                              path_text(planted_at) + "，"));
            EXPECT_TRUE(listing() == before) << "the tree changed";
            EXPECT_EQ(
                platform::is_file(outside / "secret.txt") ? platform::read_file(outside / "secret.txt") : "removed",
                "secret");
            EXPECT_TRUE(platform::is_file(outside / "victim" / "file.txt"));
            if (platform::is_folder(uevr_root / "OtherGame")) {
                EXPECT_EQ(readable(uevr_root / "OtherGame" / "config.txt"), "the player's");
                EXPECT_EQ(readable(uevr_root / "OtherGame" / "actions.json"), "{}");
            }
            EXPECT_EQ(vrpathreg.state().registrations, registrations);
            for (const std::vector<std::string>& call : vrpathreg.state().calls) {
                EXPECT_TRUE(call.at(0) != "adddriver" || call.at(1) == path_text(driver_root)) << call.at(1);
            }
        }
    }
}

std::vector<Road> PlantedJournal::roads(platform::FileSystem& used) {
    return {
        {"self-check",
         [this, &used] {
             try {
                 selfcheck_and_repair_driver(steamvr, "SteamVR", package, services(used));
             } catch (const Error& error) {
                 return error.message();
             }
             return std::string("no refusal");
         }},
        {"deployment",
         [this, &used] {
             const ControllerPreset preset{.preset_id = "p",
                                           .display_name = "游戏",
                                           .app_key = "game",
                                           .category = "steamvr_input",
                                           .binding_path = root / "library" / "p" / "binding_config.json"};
             try {
                 deploy_preset(used, steamvr, "SteamVR", preset,
                               {.uevr_root = uevr_root,
                                .process_state = [](std::string_view) { return ProcessState{}; },
                                .run_vrpathreg = vrpathreg.runner()});
             } catch (const Error& error) {
                 return error.message();
             }
             return std::string("no refusal");
         }},
        {"elevated self-check",
         [this, &used] {
             const RequestPaths paths =
                 create_deployment_request(files, std::monostate{}, steamvr, selfcheck_operation, root / "library");
             const ElevatedOperations operations{.selfcheck_and_repair_driver = [&](const Path& steamvr_root) {
                 selfcheck_and_repair_driver(steamvr_root, "SteamVR", package, services(used));
                 return JsonObject{};
             }};
             run_deployment_request(paths.request, operations);
             const Json result = parse_json(platform::read_file(paths.result), JsonDialect::strict);
             files.remove_tree(paths.request.parent_path());
             return result.get("error").if_text() ? *result.get("error").if_text() : std::string("no refusal");
         }},
    };
}

// A refused self-check's folder that holds the driver, moved aside: until the player acts, SteamVR finds no driver and
// every operation refuses. The refusal says where the copies are and what to move, and the self-check after that
// installs the driver again.
TEST_F(PlantedJournal, ARefusalThatLeavesNoDriverSaysWhatToDo) {
    Planted planted = selfcheck(
        {{"aside", JsonArray{JsonObject{{"installed", path_text(driver_root)}, {"backup", "kivrels.original"}}}}});
    const Path planted_at = plant(planted);
    files.replace(driver_root, planted_at / "kivrels.original");
    files.write(planted_at / "journal.json", "{\"operation\": \"driver_selfcheck\", \"sta");
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        const std::string refusal = road.run();
        EXPECT_THAT(refusal, HasSubstr("没有可读的操作日志"));
        EXPECT_THAT(refusal, HasSubstr(fmt::format("原驱动、它的手柄映射和被改动文件的副本都保存在 {} 中",
                                                   path_text(planted_at))));
        EXPECT_THAT(refusal, HasSubstr(fmt::format("再把 {} 整个移出 {}，然后运行“驱动自检”", file_name(planted_at),
                                                   path_text(drivers))));
    }
    files.replace(planted_at, root / "kept by the player");
    EXPECT_EQ(roads().front().run(), "no refusal");
    EXPECT_TRUE(platform::is_folder(driver_root));

    // With the driver in place, nothing is said of it.
    lay();
    plant(selfcheck({}));
    files.write(planted_at / "journal.json", "{");
    EXPECT_THAT(roads().front().run(), testing::Not(HasSubstr("驱动自检")));
}

#ifndef _WIN32
// A kept folder whose journal is sound, so that its undo would be carried out, but that another user made, or that
// others may change: whoever may write it could have it restore anything that this user may write. It is refused by
// name, and nothing is touched.
TEST_F(PlantedJournal, IsTrustedOnlyByWhoOwnsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "Only root can give a folder to another user.";
    const auto deployed = [this] {
        Planted planted = deployment({kept(input() / "kivrels_profile.json", "0000")});
        planted.kept = {{"0000", "PLANTED by another user"}};
        return planted;
    };
    const auto checked = [this] {
        const Path settings = steam_config_path(steamvr);
        Planted planted = selfcheck(
            {{"files", JsonArray{JsonObject{{"path", path_text(settings)}, {"missing_folders", JsonArray{}}}}}});
        planted.index = {kept(settings, "0000")};
        planted.kept = {{"0000", "PLANTED by another user"}};
        return planted;
    };
    const auto writable = [](const Path& path) {
        std::filesystem::permissions(path, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::add);
    };
    struct Row {
        std::string_view name;
        std::function<Planted()> plant;
        std::function<void(const Path& planted)> spoil;
        std::string_view why;
    };
    const std::vector<Row> rows{
        {"made by another user", deployed,
         [](const Path& planted) {
             ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
             for (const auto& entry : std::filesystem::recursive_directory_iterator(planted))
                 ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
         },
         "属于用户 nobody"},
        {"ours, which others may write", deployed, writable, "其他用户可以修改"},
        {"ours, with an index that others may write", deployed,
         [&](const Path& planted) { writable(planted / "index.json"); }, "其他用户可以修改"},
        {"ours, with a kept copy deeper in it that others may write", checked,
         [&](const Path& planted) { writable(planted / "originals" / "0000"); }, "可被其他用户修改"},
    };
    for (const Row& row : rows) {
        for (const Road& road : roads()) {
            SCOPED_TRACE(fmt::format("{}, by the {}", row.name, road.name));
            lay();
            const Path planted_at = plant(row.plant());
            row.spoil(planted_at);
            const Listing before = listing();
            const std::string refusal = road.run();
            EXPECT_THAT(refusal, HasSubstr("（恢复目录：" + path_text(planted_at) + "，"));
            EXPECT_THAT(refusal, HasSubstr(row.why));
            EXPECT_TRUE(listing() == before) << "the tree changed";
        }
    }

    // Left by a killed elevated run, and readable by administrators alone: the run needs their rights, as it does
    // for a tree that it may not write, and so the host takes the elevated road.
    lay();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    for (Path above = base;; above = above.parent_path()) {
        std::filesystem::permissions(above, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        if (above == root) break;
    }
    ASSERT_EQ(lchown(base.c_str(), 65534, 65534), 0);
    const Path elevated = plant(deployed());
    std::filesystem::permissions(elevated, std::filesystem::perms::owner_all);
    const auto selfcheck_as_another_user = [&] {
        return exit_code_as_another_user([&] {
            try {
                selfcheck_and_repair_driver(steamvr, "SteamVR", package, services(files));
                return 0;
            } catch (const OsError& error) {
                return error.is_permission_error() ? 3 : 4;
            } catch (...) {
                return 5;
            }
        });
    };
    const int outcome = selfcheck_as_another_user();
    EXPECT_EQ(outcome, 3) << "0: done, 2: not run as another user, 3: refused for lack of rights, 4 and 5: otherwise";
    files.remove_tree(elevated);
    EXPECT_EQ(selfcheck_as_another_user(), 0) << "the same tree, without the folder";
}

/// The opening of a file in a folder, as the system tells anyone who watches the folder.
class OpenWatch {
public:
    OpenWatch(const Path& folder, std::string name)
        : name_(std::move(name)), watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(eventfd(0, EFD_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(watch_, folder.c_str(), IN_OPEN | IN_DELETE_SELF), 0);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    ~OpenWatch() {
        close(watch_);
        close(stop_);
    }

    /// Whether the file was opened since the last call. With `wait`, waits for that, or for `stop`.
    bool opened(bool wait) {
        for (;;) {
            std::array<char, 4096> events{};
            const ssize_t size = read(watch_, events.data(), events.size());
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
                if ((event->mask & IN_OPEN) && event->len > 0 && std::string_view(event->name) == name_) return true;
                if (event->mask & IN_DELETE_SELF) return false;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (!wait) return false;
            std::array<pollfd, 2> waited{pollfd{.fd = watch_, .events = POLLIN}, pollfd{.fd = stop_, .events = POLLIN}};
            if (poll(waited.data(), waited.size(), -1) < 0 || waited[1].revents != 0) return false;
        }
    }
    void stop() const { EXPECT_EQ(eventfd_write(stop_, 1), 0); }

private:
    std::string name_;
    int watch_;
    int stop_;
};

/// Exchanges the two in one step, as `renameat2` does within one folder.
bool exchange(const Path& one, const Path& other) {
    return renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
}

// Another user, who may write the drivers folder as one opened to all users lets him, plants a kept folder of his own
// with a sound journal, and exchanges it with the player's driver folder once the journal has been read: a folder
// judged by its name after that is the player's, and its undo would take the driver with its bindings. Every folder
// is judged by what is held before its journal is read, and acted on only through that.
class ExchangedFolder : public PlantedJournal {
protected:
    /// His folder, among `decoys` empty ones of the player's that the run removes.
    Path plant_among(int decoys) {
        lay();
        Planted planted = selfcheck({});
        // Without a staged driver, the undo takes the one installed for the staged one.
        planted.folders.clear();
        const Path planted_at = plant(planted);
        EXPECT_EQ(lchown(planted_at.c_str(), 65534, 65534), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(planted_at))
            EXPECT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
        for (int decoy = 0; decoy < decoys; ++decoy)
            files.create_folder(drivers / path_from(fmt::format(".kivrels-selfcheck-decoy{:03}", decoy)));
        return planted_at;
    }

    /// What the player's driver folder holds, under whichever of the two names it lies now.
    Listing players_driver(const Path& planted_at) const {
        const Path holding = platform::exists(planted_at / "driver.vrdrivermanifest") ? planted_at : driver_root;
        Listing found;
        if (!platform::is_folder(holding)) return found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(holding)) {
            found[entry.path().lexically_relative(holding)] =
                entry.is_directory() ? std::nullopt : std::optional(platform::read_file(entry.path()));
        }
        return found;
    }
};

TEST_F(ExchangedFolder, AtTheReadOfItsJournalReachesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "Only root can give a folder to another user.";
    for (std::size_t road = 0; road < roads().size(); ++road) {
        const Path planted_at = plant_among(20);
        const Listing driver = players_driver(planted_at);
        OpenWatch watch(planted_at, "journal.json");
        bool exchanged = false;
        // At the run's first change after the journal's opening.
        ActingFiles acting([&](ActingFiles::Change, const Path&) {
            if (!exchanged && watch.opened(false)) exchanged = exchange(planted_at, driver_root);
        });
        SCOPED_TRACE(roads(acting).at(road).name);
        roads(acting).at(road).run();
        EXPECT_TRUE(players_driver(planted_at) == driver) << (exchanged ? "exchanged" : "not exchanged");
    }
}

TEST_F(ExchangedFolder, ByAWatcherThatNeverPausesReachesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "Only root can give a folder to another user.";
    for (const Road& road : roads()) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(fmt::format("{}, run {}", road.name, run));
            const Path planted_at = plant_among(600);
            const Listing driver = players_driver(planted_at);
            OpenWatch watch(planted_at, "journal.json");
            std::thread watcher([&] {
                if (watch.opened(true)) exchange(planted_at, driver_root);
            });
            road.run();
            watch.stop();
            watcher.join();
            EXPECT_TRUE(players_driver(planted_at) == driver);
        }
    }
}

// The player's own kept folder, sound and trusted, is moved away, and a link to the player's home put in its place,
// before the journal's last write: the run writes, and removes, only in the folder that it judged.
TEST_F(PlantedJournal, ALinkPutInPlaceOfAJudgedFolderIsNeverFollowed) {
    for (std::size_t road = 0; road < roads().size(); ++road) {
        lay();
        lay_home();
        const Path planted_at = plant(selfcheck({}));
        int journal_writes = 0;
        std::optional<bool> linked;
        ActingFiles acting([&](ActingFiles::Change, const Path& path) {
            if (file_name(path).starts_with(".journal.json.") && ++journal_writes == 2) {
                platform::local_files().replace(planted_at, drivers / "moved away");
                linked = makes_link(home, planted_at);
            }
        });
        SCOPED_TRACE(roads(acting).at(road).name);
        roads(acting).at(road).run();
        EXPECT_EQ(linked, true);
        expect_home_untouched();
    }
}

// A folder deep in the player's kept folder is moved away, and a link to the player's home put in its place, once
// its removal began: the run removes only what lies in the folders that it holds, and the link itself.
TEST_F(PlantedJournal, ALinkPutInPlaceOfAFolderDeepInAKeptOneIsNeverFollowed) {
    for (std::size_t road = 0; road < roads().size(); ++road) {
        lay();
        lay_home();
        const Path planted_at = plant(selfcheck({}));
        const Path deep = planted_at / "staging" / "copy" / "deep";
        put_at(deep / "notes.txt", "kept");
        put_at(deep / "thesis.txt", "kept");
        std::optional<bool> linked;
        ActingFiles acting([&](ActingFiles::Change change, const Path& path) {
            if (linked || change != ActingFiles::Change::remove || file_name(path) != "notes.txt") return;
            platform::local_files().replace(deep, root / "moved away");
            linked = makes_link(home, deep);
        });
        SCOPED_TRACE(roads(acting).at(road).name);
        roads(acting).at(road).run();
        ASSERT_EQ(linked, true);
        expect_home_untouched();
        EXPECT_FALSE(platform::exists(planted_at));
    }
}

#endif

// What a conversion killed after it rewrote an account's binding leaves, with the registration that it took.
class StrandedConversion : public PlantedJournal {
protected:
    Path plant_conversion() {
        put_at(binding, "changed");
        Planted planted = conversion(
            {{"files", JsonArray{JsonObject{{"path", path_text(binding)}, {"missing_folders", JsonArray{}}}}},
             {"registrations",
              JsonArray{JsonObject{{"name", "kivrels"}, {"folders", JsonArray{path_text(driver_root)}}}}}});
        planted.index = {kept(binding, "0000")};
        planted.kept = {{"0000", "original"}};
        return plant(planted);
    }

    const Path account = base / "userdata" / "1";
    const Path binding = account / "remote" / "binding.json";
};

// The check of the journal comes before the undo's first vrpathreg call, and a link may be put in place of a folder
// meanwhile: each change is checked again as it is made.
TEST_F(StrandedConversion, IsUndoneThroughNoLinkMadeWhileItRuns) {
    const Path planted_at = plant_conversion();
    put_at(outside / "remote" / "binding.json", "outside");
    const platform::ProcessRunner tool = vrpathreg.runner();
    std::optional<bool> linked;
    SelfCheckServices used = services(files);
    used.run_vrpathreg = [&](const platform::Command& command) {
        if (!linked && command.arguments.at(0) != "finddriver" && file_name(command.program) == "vrpathreg.exe") {
            files.remove_tree(account);
            linked = makes_link(outside, account);
        }
        return tool(command);
    };
    std::string refusal;
    try {
        selfcheck_and_repair_driver(steamvr, "SteamVR", package, used);
    } catch (const ControllerDeploymentError& error) {
        refusal = error.message();
    }
    if (linked == false) GTEST_SKIP() << "This user cannot make links here.";
    EXPECT_THAT(refusal, HasSubstr("（恢复目录：" + path_text(planted_at) + "，"));
    EXPECT_EQ(platform::read_file(outside / "remote" / "binding.json"), "outside");
    EXPECT_TRUE(platform::is_folder(planted_at));
}

// Steam's accounts moved to another drive, and linked from where Steam looks: the folder itself may be a link.
TEST_F(StrandedConversion, IsUndoneWhereATreeIsReachedThroughALink) {
    const Path moved = root / "other drive" / "userdata";
    files.create_folders(moved);
    if (!makes_link(moved, base / "userdata")) GTEST_SKIP() << "This user cannot make links here.";
    const Path planted_at = plant_conversion();
    selfcheck_and_repair_driver(steamvr, "SteamVR", package, services(files));
    EXPECT_EQ(platform::read_file(moved / "1" / "remote" / "binding.json"), "original");
    EXPECT_FALSE(platform::exists(planted_at));
    EXPECT_EQ(vrpathreg.state().registrations, std::vector{printed(driver_root)});
}

}  // namespace
}  // namespace kivrel
