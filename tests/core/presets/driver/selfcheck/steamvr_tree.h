// A scratch Steam tree with SteamVR, an installed driver that is registered, its settings, and a packaged driver to
// repair it from.
#pragma once

#include <fmt/format.h>

#include <map>
#include <optional>

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "presets/driver/fake_vrpathreg.h"
#include "presets/driver/selfcheck/selfcheck.h"

namespace kivrel {

inline Path put_file_at(platform::FileSystem& files, const Path& path, std::string_view bytes) {
    files.create_folders(path.parent_path());
    files.write(path, bytes);
    return path;
}

/// A complete driver whose library holds `generation`, and whose profile binds one game of that name.
inline void write_whole_driver(platform::FileSystem& files, const Path& driver, std::string_view generation) {
    const std::string game = fmt::format("steam.app.{}", generation);
    put_file_at(files, driver / "driver.vrdrivermanifest", R"({"name": "kivrels", "directory": ""})");
    put_file_at(files, driver / "bin" / "win64" / "driver_kivrels.dll", generation);
    const Path input = driver / "resources" / "input";
    put_file_at(files, input / "kivrels_profile.json",
                fmt::format(R"({{"controller_type": "kivrels", "default_bindings": [{{"app_key": "{}", )"
                            R"("binding_url": "{}.json"}}]}})",
                            game, generation));
    put_file_at(files, input / fmt::format("{}.json", generation),
                fmt::format(R"({{"app_key": "{}", "controller_type": "kivrels", "category": "legacy"}})", game));
    for (const Path& resource :
         {input / "kivrels_remapping.json", input / "legacy_bindings_kivrels.json",
          driver / "resources" / "settings" / "default.vrsettings",
          driver / "resources" / "localization" / "localization.json", driver / "resources" / "driver.vrresources"}) {
        put_file_at(files, resource, "{}");
    }
}

/// What the installation holds before the repair.
struct Start {
    bool installed = true;
    bool registered = true;
    bool settings = true;
};

class SteamVrTree : public InFolder {
protected:
    /// Each file or folder below the tree: a file with its bytes, a folder with none.
    using Listing = std::map<Path, std::optional<std::string>>;

    SteamVrTree() {
        std::filesystem::current_path(root);
        write_driver(package, "packaged");
        build();
    }
    ~SteamVrTree() override { std::filesystem::current_path(previous_folder); }

    void build(Start start = {}) {
        files.remove_tree(base);
        vrpathreg = FakeVrpathreg();
        files.create_folders(drivers);
        put_at(steamvr / "bin" / "win64" / "vrpathreg.exe", "");
        if (start.installed) write_driver(driver_root, "installed");
        if (start.settings) {
            put_at(settings_path, R"({"steamvr": {"mirrorView": true, "activateMultipleDrivers": false}, "名": "值"})");
        }
        if (start.registered) vrpathreg.state().registrations = {printed(driver_root)};
    }

    /// As the tool prints a folder, and as the repair registers it again when it puts things back.
    std::string printed(const Path& path) const {
        return path_text(platform::is_windows() ? path : path.lexically_relative(root));
    }

    SelfCheckServices services(platform::FileSystem& used) const {
        return {.files = used,
                .run_vrpathreg = vrpathreg.runner(),
                .running_steamvr_processes = [] { return std::vector<std::string>{}; },
                .requires_conversion = [](const Path&) { return false; }};
    }

    Listing listing() const {
        Listing found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
            found[entry.path()] =
                entry.is_directory() ? std::nullopt : std::optional(platform::read_file(entry.path()));
        }
        return found;
    }

    /// The folders that the repair made beside the driver and left there.
    std::vector<Path> repair_folders() const {
        std::vector<Path> found;
        for (const Path& entry : platform::list_folder(drivers)) {
            if (file_name(entry).starts_with(".kivrels-selfcheck-")) found.push_back(entry);
        }
        return found;
    }

    Path put_at(const Path& path, std::string_view bytes) { return put_file_at(files, path, bytes); }

    void write_driver(const Path& driver, std::string_view generation) {
        write_whole_driver(files, driver, generation);
    }

    const Path previous_folder = std::filesystem::current_path();
    const Path package = root / "package" / "kivrels_driver";
    /// The tool prints Windows paths, which are read from the drive letter on: off Windows the tree lies in a
    /// folder of that name, read from its parent.
    const Path base = platform::is_windows() ? root / "Steam" : root / "C:" / "Steam";
    const Path steamvr = base / "steamapps" / "common" / "SteamVR";
    const Path drivers = steamvr / "drivers";
    const Path driver_root = drivers / "kivrels";
    const Path settings_path = base / "config" / "steamvr.vrsettings";
    FakeVrpathreg vrpathreg;
};

}  // namespace kivrel
