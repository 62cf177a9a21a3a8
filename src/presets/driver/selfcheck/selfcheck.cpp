/*
 * Repairs the installed driver by building a complete new copy beside it and then swapping the two
 * in one transaction. Everything that can refuse is asked first: the SteamVR folder, running
 * programs, leftovers of interrupted operations, legacy state, the packaged driver, the
 * registrations and the settings. The lock taken during recovery covers the rest of the run. The
 * rules, texts and places defined here also serve the recovery of a self-check whose process died,
 * so the repair and its later undo work from the same values.
 */
#include "presets/driver/selfcheck/selfcheck.h"

#include <fmt/format.h>

#include "presets/deployment_error.h"
#include "presets/driver/binding_merge.h"
#include "presets/driver/conversion/records.h"
#include "presets/driver/discovery.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/selfcheck/packaged_driver.h"
#include "presets/driver/selfcheck/settings.h"
#include "presets/driver/stranded.h"
#include "presets/library/atomic_files.h"
#include "presets/steam/installs.h"
#include "presets/steam/processes.h"

namespace kivrel {
namespace {

void refuse_legacy_state(const SelfCheckServices& services, const Path& root) {
    // requires_conversion has no default: calling it while empty throws std::bad_function_call, so
    // the caller must set it.
    if (!services.requires_conversion(root)) return;
    throw ControllerDeploymentError("检测到旧控制器协议状态；驱动自检不会兼容或迁移旧协议。请改用“旧驱动转换”。");
}

}  // namespace

std::optional<std::string> restated_for_selfcheck(std::string_view scan_refusal) {
    const std::size_t stopped = scan_refusal.find(conversion_stopped);
    if (stopped == std::string_view::npos) return std::nullopt;
    std::string restated(scan_refusal);
    // Only the first occurrence is replaced, and the text on both sides stays. With the phrase
    // found at byte 10, the first 10 bytes and all that follows the phrase are kept.
    restated.replace(stopped, conversion_stopped.size(), "驱动自检已在写入前中止");
    return restated;
}

const RegistrationRules& selfcheck_registrations() {
    // Built on the first call and kept until the program ends, so the recovery can hold a pointer
    // to it.
    static const RegistrationRules rules{
        .drivers = {{.name = driver_name, .shown_as = "Kivrels"}},
        .duplicate_tail = " 存在重复注册但无法唯一枚举，已在删除前停止",
        .misregistered = [](const Path& registered) { return "Kivrels 注册路径错误: " + path_text(registered); },
    };
    return rules;
}

const SwapTexts& selfcheck_swap_texts() {
    // The recovery finds abandoned folders by this same prefix: with another value, folders left
    // under the old one would no longer be found.
    static const SwapTexts texts{
        .scratch_prefix = ".kivrels-selfcheck-",
        .operation = "driver_selfcheck",
        .incomplete_rollback = "；驱动自检回滚不完整（恢复目录：",
        .outside_boundary = "拒绝删除非驱动事务目录: ",
        .file_not_restored = [](const Path&) { return std::string("恢复 SteamVR 设置失败: "); },
    };
    return texts;
}

std::vector<PutBackPlace> selfcheck_places(const Path& steamvr_root) {
    // Taken from steam_config_path, as in the repair itself, so the file that may be put back is
    // the file that the repair writes.
    const Path settings = steam_config_path(steamvr_root);
    return {{.folder = settings.parent_path(), .depth = 1, .only_name = "steamvr.vrsettings"}};
}

std::vector<std::string> roll_back_selfcheck(platform::FileSystem& files, const Vrpathreg& tool,
                                             const SelfCheckProgress& progress) {
    SwapProgress swap{.installed = progress.kivrels_root, .new_installed = progress.new_installed};
    // The backup path counts only once the old folder was moved. Moving and installing are
    // recorded apart, because a run can fail between the two: the old driver is then aside and no
    // new one is in place.
    if (progress.kivrels_moved)
        swap.moved.push_back({.installed = progress.kivrels_root, .backup = progress.kivrels_backup});
    const RegistrationSnapshot snapshot{
        .entries = {{.name = std::string(driver_name), .folders = progress.registrations}}};
    return undo_swap(files, selfcheck_swap_texts(), tool.steamvr_root() / "drivers", swap,
                     {{.path = progress.settings_path, .bytes = progress.original_settings}},
                     SwapRegistrations{tool, selfcheck_registrations(), snapshot});
}

DriverSelfCheckResult selfcheck_and_repair_driver(const Path& steamvr_root, std::string_view spelling,
                                                  const Path& source_driver, const SelfCheckServices& services) try {
    const Path root = require_steamvr_root(steamvr_root, spelling);
    refuse_running_steamvr(services.running_steamvr_processes());
    // Held to the end of the function. Being declared before the swap, it is destroyed after it,
    // so the lock outlasts the swap's own clean-up.
    const TreeLock held = recover_interrupted_driver_operations(services.files, root, std::nullopt,
                                                                services.run_vrpathreg, services.lock_wait);
    // Asked only after the recovery, since undoing an interrupted conversion can change the state
    // that is judged here.
    refuse_legacy_state(services, root);
    const Path source = platform::resolve(source_driver);
    validate_packaged_driver(source);
    const Path driver_root = canonical_driver_folder(root);
    // The first look at the installed driver: judged, and its bindings read, through this hold alone, and the swap
    // moves aside only that folder, whatever another user renames into its place meanwhile.
    platform::HeldFolder drivers = held_drivers_folder(services.files, driver_root.parent_path());
    std::optional<platform::HeldFolder> installed_driver = held_driver_if_present(drivers, driver_name);
    const FirstLook judged = first_look(installed_driver);
    const Vrpathreg tool(root, services.run_vrpathreg);
    // Captured while the registry is still untouched: this is what a failed swap registers again.
    RegistrationSnapshot registrations = capture_registrations(tool, selfcheck_registrations());
    const Path settings_path = steam_config_path(root);
    // Worked out before the swap, so that a settings file that cannot be used refuses the repair
    // while the installation is unchanged.
    const NormalizedSteamVrSettings settings = normalized_steamvr_settings(settings_path);

    // The hold on the drivers folder passes to the swap here; the installed driver had to be
    // opened through it before this line.
    DriverSwap swap(services.files, selfcheck_swap_texts(), std::move(drivers));
    swap.stage_copy(source);
    // A copy that came out damaged must never replace the installed driver.
    validate_packaged_driver(swap.staging());
    // The bindings go into the staged copy, so the new driver already holds them when it is put in
    // place. They are read through the hold on the installed driver, which must therefore still be
    // open. Without an installed driver the list of sources is empty.
    const std::int64_t preserved = merge_preserved_driver_bindings(
        services.files, swap.staging(), installed_driver ? HeldDrivers{*installed_driver} : HeldDrivers{});
    // On Windows a held folder cannot be renamed: the swap moves it aside knowing it by its identity alone.
    installed_driver.reset();
    // The lambda refers to `settings` and `settings_path` by reference; both outlive this call.
    // The settings are written even when `updated` is false.
    const Path installed = swap.install({
        .installed = driver_root,
        .aside = {{.installed = driver_root, .backup_name = "kivrels.original", .judged = judged}},
        .files = {settings_path},
        .write_files = [&](platform::FileSystem& files) { atomic_json_write(files, settings_path, settings.settings); },
        .registrations = SwapRegistrations{tool, selfcheck_registrations(), std::move(registrations)},
    });
    return {.registered_path = installed,
            .driver_redeployed = true,
            .preserved_binding_count = preserved,
            .steamvr_settings_updated = settings.updated};
} catch (const OsError& error) {
    // This handler covers the whole body. The locals are already destroyed when it runs, so the
    // swap and the lock are gone by then.
    refuse_overlong_path(error);
}

}  // namespace kivrel
