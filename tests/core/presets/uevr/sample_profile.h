// A valid UEVR profile and its game's binding, in a folder with a Chinese name.
#pragma once

#include <gtest/gtest.h>

#include "platform/files.h"
#include "presets/formats/binding.h"

namespace kivrel {

// Base fixture that writes the profile anew for each test, so a test may damage or remove its
// files freely.
class SampleProfile : public testing::Test {
protected:
    // The binding_url must match the name under which the constructor writes the binding.
    static constexpr std::string_view manifest_text = R"({
        "actions": [{"name": "/actions/main/in/Jump", "type": "boolean"}],
        "action_sets": [{"name": "/actions/main", "usage": "single"}],
        "default_bindings": [{"controller_type": "kivrels", "binding_url": "绑定.json"}]})";

    // The output is spelled jump where the manifest has Jump; the two need not agree in letter
    // case.
    static constexpr std::string_view binding_text = R"({
        "app_key": "steam.app.1", "category": "steamvr_input", "controller_type": "kivrels",
        "bindings": {"/actions/main": {"sources": [{"path": "/user/hand/left/input/x", "mode": "button",
                                                    "inputs": {"click": {"output": "/actions/main/in/jump"}}}]}}})";

    SampleProfile() {
        write(profile / "actions.json", manifest_text);
        write(profile / "config.txt", "Frontend_RequestedRuntime=openvr_api.dll\r\n");
        write(profile / path_from("绑定.json"), binding_text);
    }

    // Creates the parent folders first, so derived fixtures can also write outside the profile.
    static void write(const Path& path, std::string_view bytes) {
        platform::local_files().create_folders(path.parent_path());
        platform::local_files().write(path, bytes);
    }

    // Has to stay declared before the profile path, which is built from it.
    const platform::TemporaryFolder root{"kivrel-测试-"};
    const Path profile = root.path() / "UnrealVRMod" / "Game";
};

}  // namespace kivrel
