// A Steam tree with SteamVR, a driver of the previous generation, a Steam account's and a UEVR profile's legacy
// bindings and a packaged driver to convert to, in a folder of the test's own.
#pragma once

#include <filesystem>

#include "platform/folder_fixture.h"
#include "presets/driver/conversion/plan.h"
#include "presets/driver/fake_vrpathreg.h"
#include "support/json_writer.h"

namespace kivrel {

// The name is the same for each type, so a converted binding shows the change in its name as well
// as in its controller_type.
inline Json binding_of(std::string_view app_key, std::string_view type) {
    const JsonObject click{{"click", JsonObject{{"output", "/actions/main/in/Jump"}}}};
    const JsonObject source{{"path", "/user/hand/left/input/x"}, {"mode", "button"}, {"inputs", click}};
    return JsonObject{{"app_key", app_key},
                      {"name", "Tolvane Virtual Controller"},
                      {"category", "steamvr_input"},
                      {"controller_type", type},
                      {"bindings", JsonObject{{"/actions/main", JsonObject{{"sources", JsonArray{source}}}}}}};
}

// Lays the tree once before each test, and a sweep may call lay() again at will. Tests name files
// relative to base and reach the drivers through steamvr() and drivers().
class LegacyInstall : public InFolder {
protected:
    void SetUp() override {
        working_folder = std::filesystem::current_path();
        // Off Windows a path such as "C:/steam" is relative, and leads into the tree only from
        // root.
        std::filesystem::current_path(root);
        lay();
    }
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { std::filesystem::current_path(working_folder); }

    /// Replaces the whole tree and the registry by their first state.
    void lay() {
        // Goes first, so that nothing a former run added, such as a scratch folder, outlives it.
        files.remove_tree(base);
        // Also drops any fault set on the old registry, so fail_call has to come after lay().
        registry = FakeVrpathreg();
        put_json("steam/config/steamvr.vrsettings",
                 JsonObject{{"steamvr", JsonObject{{"keep", 1}}}, {"driver_simplecontroller", JsonObject{}}});
        put_json("steam/userdata/7/250820/remote/binding_config.json", binding_of("steam.app.2", "mycontroller"));
        put_file("steam/steamapps/common/SteamVR/bin/win64/vrpathreg.exe", "");
        // Each of the three drivers binds an app key of its own, so a binding that goes missing
        // can be traced to the driver it came from.
        lay_driver("steam/steamapps/common/SteamVR/drivers/simplecontroller", "mycontroller_profile.json",
                   "mycontroller", "steam.app.1");
        lay_driver("steam/steamapps/common/SteamVR/drivers/kivrels", "kivrels_profile.json", "kivrels", "steam.app.3");
        lay_driver("app/kivrels_driver", "kivrels_profile.json", "kivrels", "steam.app.9");
        files.create_folders(in_base("app/presets"));
        // The actions file leads to the profile by binding_url, and both name the legacy type, so
        // a conversion has to rewrite the two together.
        put_json("uevr/Game/actions.json",
                 JsonObject{{"default_bindings", JsonArray{JsonObject{{"controller_type", "mycontroller"},
                                                                      {"binding_url", "game.json"}}}}});
        put_json("uevr/Game/game.json", JsonObject{{"controller_type", "mycontroller"}, {"bindings", JsonObject{}}});
        // Only the legacy driver starts out registered, although the kivrels folder already lies
        // beside it.
        registry.add(drivers() / "simplecontroller");
    }

    Path in_base(std::string_view name) const { return base / path_from(name); }
    Path steamvr() const { return in_base("steam/steamapps/common/SteamVR"); }
    Path drivers() const { return steamvr() / "drivers"; }

    ConversionSources sources() {
        return {.source_driver = in_base("app/kivrels_driver"),
                .preset_root = in_base("app/presets"),
                .uevr_root = in_base("uevr"),
                .process_state = [](std::string_view) { return ProcessState{}; },
                .run = registry.runner()};
    }

    SteamVrArgument argument() const { return {steamvr(), "SteamVR"}; }

    Path put_json(std::string_view name, const Json& data) { return put_file(name, strict_indented_json(data, 2)); }
    Path put_file(std::string_view name, std::string_view bytes) {
        return put(base_name + "/" + std::string(name), bytes);
    }

    // The manifest says "kivrels" for the legacy driver too. The drivers differ in their folder,
    // profile name, controller type and app key, and each profile's binding_url means the
    // game.json beside it.
    void lay_driver(std::string_view driver, std::string_view profile, std::string_view type,
                    std::string_view app_key) {
        const std::string input = std::string(driver) + "/resources/input/";
        put_json(std::string(driver) + "/driver.vrdrivermanifest", JsonObject{{"name", "kivrels"}});
        put_file(std::string(driver) + "/bin/win64/driver_kivrels.dll", "dll");
        put_json(input + std::string(profile),
                 JsonObject{
                     {"controller_type", type},
                     {"default_bindings", JsonArray{JsonObject{{"app_key", app_key}, {"binding_url", "game.json"}}}}});
        put_json(input + "game.json", binding_of(app_key, type));
    }

    std::filesystem::path working_folder;
    /// Named so that the registry's paths carry a drive letter off Windows too.
    const std::string base_name = platform::is_windows() ? "base" : "C:";
    // Built from base_name, which must stay declared above it, as members are initialised in the
    // order of their declaration.
    const Path base = root / path_from(base_name);
    FakeVrpathreg registry;
};

}  // namespace kivrel
