// A profile's "actions.json", and the binding files that it names. Every refusal is a UevrPresetError.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/path.h"

namespace kivrel {

/// One entry of a manifest's "default_bindings".
struct DefaultBinding {
    std::string controller;
    /// The file's name.
    std::string name;
};

/// The entry's controller type; the entry must be an object.
std::string default_binding_controller(const Json& entry);
/// The entry's file name, which must be a plain one.
std::string default_binding_name(const Json& entry);

/// A manifest's binding files, each once, in the order of their first mention.
class DefaultBindings {
public:
    /// A file may be named again, but not for another controller type.
    void add(const DefaultBinding& binding);

    bool contains(std::string_view name) const { return controllers_.contains(name); }
    /// The names of the files that are for our own controller.
    std::vector<std::string> ours() const;

    auto begin() const { return bindings_.begin(); }
    auto end() const { return bindings_.end(); }

private:
    std::vector<DefaultBinding> bindings_;
    std::map<std::string, std::string, std::less<>> controllers_;
};

/// Checks the bytes of the manifest at `path`, which must have a default binding for our controller.
DefaultBindings validate_action_manifest(std::string_view raw, const Path& path);

/// Checks the bytes of the binding file at `path` against the controller type that the manifest gives it.
void validate_openvr_binding(std::string_view raw, const Path& path, std::string_view expected_controller_type);

/// The same two checks of the files themselves, each read once.
DefaultBindings read_action_manifest(const Path& path);
void read_openvr_binding(const Path& path, std::string_view expected_controller_type);

}  // namespace kivrel
