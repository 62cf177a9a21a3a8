#include "python/presets/elevated_host.h"

#include <array>
#include <functional>
#include <span>

#include "python/call.h"
#include "python/gil.h"
#include "python/json.h"
#include "python/path.h"
#include "python/presets/library_records.h"

namespace kivrel::python {
namespace {

/// How a member of an operation's result is written into "result.json".
enum class Member { integer, boolean, text, texts };

struct ResultMember {
    const char* name;
    Member kind;
};

constexpr auto conversion_members = std::to_array<ResultMember>({
    {"steam_binding_count", Member::integer},
    {"uevr_profile_count", Member::integer},
    {"removed_selection_key_count", Member::integer},
    {"preserved_default_binding_count", Member::integer},
    {"removed_driver_identities", Member::texts},
    {"registered_path", Member::text},
    {"steamvr_root", Member::text},
});

constexpr auto selfcheck_members = std::to_array<ResultMember>({
    {"registered_path", Member::text},
    {"driver_redeployed", Member::boolean},
    {"preserved_binding_count", Member::integer},
    {"steamvr_settings_updated", Member::boolean},
});

Json member_value(nb::handle value, Member kind) {
    switch (kind) {
        case Member::integer: return as_int(value);
        case Member::boolean: return as_bool(value);
        case Member::text: return as_text(value);
        case Member::texts: {
            const std::vector<std::string> texts = each(value, as_text);
            return JsonArray(texts.begin(), texts.end());
        }
    }
    return nullptr;
}

/// Runs the host's code with the GIL. Whatever it raises comes back as an Error with Python's text for it, and the
/// Python exception goes while the GIL is still held.
auto with_host(auto work) {
    const WithGil gil;
    try {
        return work();
    } catch (nb::python_error& error) {
        throw Error(as_text(error.value()));
    }
}

/// The keyword with which each operation's private entry, which the elevated copy calls, keeps its writes from
/// following a link out of the trees that it works on: the user's links have no say over an administrator's writes.
Argument confined() { return keyword("confined", true); }

JsonObject written(nb::handle result, std::span<const ResultMember> members) {
    JsonObject members_written;
    for (const ResultMember& member : members) {
        members_written.set(member.name, member_value(result.attr(member.name), member.kind));
    }
    return members_written;
}

/// An operation that another module offers, looked up when it runs: those modules load this one.
std::function<JsonObject(const Path&)> operation_of(const char* module, const char* function,
                                                    std::span<const ResultMember> members) {
    return [=](const Path& steamvr_root) {
        return with_host(
            [&] { return written(call(import_module(module).attr(function), steamvr_root, confined()), members); });
    };
}

}  // namespace

RequestedPreset requested_preset(nb::handle preset) {
    if (preset.is_none()) return {};
    if (PyUnicode_Check(preset.ptr())) return as_text(preset);
    if (!nb::isinstance(preset, import_module(installer_module).attr("ControllerPreset"))) return {};
    return from_python<ControllerPreset>(preset);
}

RunningHost running_host() {
    const nb::object sys = import_module("sys");
    const auto app_root = from_python<Path>(import_module("app.app_config").attr("APP_ROOT"));
    const std::optional<nb::object> frozen = find_attribute(sys, "frozen");
    const bool packaged = frozen && as_bool(*frozen);
    return {.executable = from_python<Path>(sys.attr("executable")),
            .entry_script = packaged ? Path() : app_root / "main.py",
            .app_root = app_root};
}

nb::object forward_to_migrator(const char* name, nb::handle steamvr_root, nb::handle keywords) {
    const nb::object function = import_module("app.legacy_migrator").attr(name);
    const nb::object arguments = nb::make_tuple(steamvr_root);
    return checked(PyObject_Call(function.ptr(), arguments.ptr(), keywords.ptr()));
}

ElevatedOperations elevated_operations() {
    return {
        .library_root = from_python<Path>(import_module(installer_module).attr("PRESET_ROOT")),
        .deploy_preset =
            [](const Path& steamvr_root, const ControllerPreset& preset, const std::optional<Path>& uevr_root) {
                return with_host([&] {
                    const nb::object deploy = import_module(installer_module).attr("_deploy_preset");
                    return from_python<DeploymentResult>(
                        call(deploy, steamvr_root, preset, keyword("uevr_root", uevr_root), confined()));
                });
            },
        .convert_legacy_controller =
            [](const Path& steamvr_root, const std::optional<Path>& uevr_root) {
                return with_host([&] {
                    const nb::object convert = import_module("app.legacy_migrator").attr("_convert_legacy_controller");
                    return written(call(convert, steamvr_root, keyword("uevr_root", uevr_root), confined()),
                                   conversion_members);
                });
            },
        .selfcheck_and_repair_driver =
            operation_of("app.driver_doctor", "_selfcheck_and_repair_driver", selfcheck_members),
    };
}

}  // namespace kivrel::python
