/*
 * Carries the registry side of a driver swap: capture the folders, remove them, add the new one,
 * verify, and compare with the capture later. The rules passed in supply the managed names and the
 * wording, and the caller carries the snapshot from step to step, while each query asks vrpathreg
 * anew. A finddriver output is parsed only after its exit code said that the name is registered
 * once.
 */
#include "presets/driver/registration_snapshot.h"

#include <fmt/format.h>

#include <algorithm>

#include "presets/deployment_error.h"
#include "presets/driver/same_path.h"
#include "presets/program_output.h"

namespace kivrel {
namespace {

VrpathregRules rules_for(std::string_view operation, AcceptedCodes accepted = AcceptedCodes::success) {
    return {.accepted = accepted, .failure_head = fmt::format("vrpathreg {} 失败: ", operation)};
}

platform::ProcessResult find_driver(const Vrpathreg& tool, std::string_view name) {
    // The accepted set is wider than plain success because "not registered" and "registered
    // repeatedly" are answers too, which the callers tell apart through code_of.
    return tool.run("finddriver", std::string(name), rules_for("finddriver", AcceptedCodes::success_or_query));
}

FindDriverCode code_of(const platform::ProcessResult& result) { return FindDriverCode{result.exit_code}; }

Path registered_folder(const platform::ProcessResult& result) { return finddriver_folder(finddriver_answer(result)); }

}  // namespace

Path finddriver_folder(std::string_view answer) {
    if (std::optional<Path> folder = registered_folder_in(answer)) return *std::move(folder);
    throw ControllerDeploymentError(fmt::format("vrpathreg finddriver 未返回有效驱动路径: {}", quoted_output(answer)));
}

const RegistrationRules& conversion_registrations() {
    // The order matters: verify_registration expects the first driver to be installed and the rest
    // to be gone, which is why only the second has a still_registered text.
    static const RegistrationRules rules{
        .drivers = {{.name = "kivrels", .shown_as = "kivrels"},
                    {.name = "simplecontroller",
                     .shown_as = "simplecontroller",
                     .still_registered = "旧驱动注册清理验证失败"}},
        .duplicate_tail = " 存在重复注册但无法唯一枚举，转换已在写入前中止",
        .misregistered = [](const Path&) { return std::string("Kivrels 注册路径验证失败"); },
    };
    return rules;
}

const std::vector<Path>& RegistrationSnapshot::paths_for(std::string_view driver_name) const {
    // The result is a reference, so the empty list must outlive the call. A list that is found
    // lives only as long as the snapshot.
    static const std::vector<Path> none;
    for (const Entry& entry : entries) {
        if (entry.name == driver_name) return entry.folders;
    }
    return none;
}

RegistrationSnapshot capture_registrations(const Vrpathreg& tool, const RegistrationRules& rules) {
    RegistrationSnapshot snapshot;
    for (const ManagedDriver& driver : rules.drivers) {
        const platform::ProcessResult result = find_driver(tool, driver.name);
        // Added before the code is judged, so an unregistered name still gets an entry. With
        // kivrels at one folder and simplecontroller absent, the snapshot has two entries, of one
        // folder and of none.
        RegistrationSnapshot::Entry& entry = snapshot.entries.emplace_back(std::string(driver.name));
        switch (code_of(result)) {
            case FindDriverCode::registered_once: entry.folders.push_back(registered_folder(result)); break;
            case FindDriverCode::not_registered: break;
            case FindDriverCode::registered_repeatedly:
                throw ControllerDeploymentError(fmt::format("{}{}", driver.shown_as, rules.duplicate_tail));
        }
    }
    return snapshot;
}

bool holds_snapshot(const Vrpathreg& tool, const RegistrationRules& rules, const RegistrationSnapshot& snapshot) {
    RegistrationSnapshot present;
    try {
        present = capture_registrations(tool, rules);
    } catch (const Error&) {
        // A name that is now registered repeatedly makes the capture raise, and so counts as a
        // difference too.
        return false;
    }
    const auto same = [](const RegistrationSnapshot::Entry& one, const RegistrationSnapshot::Entry& other) {
        return one.name == other.name &&
               std::ranges::equal(one.folders, other.folders,
                                  [](const Path& left, const Path& right) { return same_location(left, right); });
    };
    // Lengths and order count as well: a folder that appeared under a name captured as empty makes
    // this false.
    return std::ranges::equal(present.entries, snapshot.entries, same);
}

void unregister_snapshot(const Vrpathreg& tool, const RegistrationSnapshot& snapshot) {
    for (const RegistrationSnapshot::Entry& entry : snapshot.entries) {
        // An entry without folders runs nothing, so a snapshot of an installed kivrels and an
        // absent simplecontroller takes one run.
        for (const Path& folder : entry.folders) tool.run("removedriver", path_text(folder), rules_for("removedriver"));
    }
}

void verify_registration(const Vrpathreg& tool, const RegistrationRules& rules, const Path& expected) {
    // The rules must name at least one driver, since front() is taken unchecked.
    const platform::ProcessResult installed = find_driver(tool, rules.drivers.front().name);
    if (code_of(installed) != FindDriverCode::registered_once) throw ControllerDeploymentError("Kivrels 注册验证失败");
    const Path registered = registered_folder(installed);
    if (!same_location(registered, expected)) throw ControllerDeploymentError(rules.misregistered(registered));
    for (auto other = rules.drivers.begin() + 1; other != rules.drivers.end(); ++other) {
        // Several registrations fail this as one does; only the plain "not registered" passes.
        if (code_of(find_driver(tool, other->name)) != FindDriverCode::not_registered) {
            throw ControllerDeploymentError(std::string(other->still_registered));
        }
    }
}

void add_driver(const Vrpathreg& tool, const Path& folder) {
    tool.run("adddriver", path_text(folder), rules_for("adddriver"));
}

void remove_drivers_named(const Vrpathreg& tool, std::string_view driver_name) {
    tool.run("removedriverswithname", std::string(driver_name), rules_for("removedriverswithname"));
}

}  // namespace kivrel
