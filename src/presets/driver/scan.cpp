/*
 * Merges installed bindings, UEVR presets that discovery found faulty and those that it found
 * usable into one candidate for each app key. The sources are added in that order, and a later one
 * replaces what an earlier one set, so the order of the loops decides the result. The library is
 * consulted last and may put its own name back. Discovery may stage files in a temporary folder,
 * which the scan hands over with its result; the sync imports from that result and then cleans the
 * folder up.
 */
#include "presets/driver/scan.h"

#include <algorithm>
#include <map>
#include <ranges>

#include "platform/files.h"
#include "presets/library/candidate_import.h"
#include "presets/library/layout.h"
#include "presets/library/library.h"
#include "presets/uevr/discovery.h"
#include "presets/uevr/error.h"
#include "support/on_exit.h"

namespace kivrel {
namespace {

/// What the scan has learnt of one game.
struct Game {
    DiscoveredControllerBinding binding;
    // Stays the SteamVR type unless an issue or a cached preset of UEVR touches the game.
    std::string preset_type{steamvr_preset_type};
    // Filled only by add_cached, so a game known from an issue alone has none.
    std::optional<UevrPresetPayload> payload;
    // Ends up as the candidate's availability_error, which keeps the sync from selecting the game.
    std::optional<std::string> error;
};

/// The games by app key, in the order in which they were first seen.
class Games {
public:
    // Does not insert, unlike at(), so a caller can ask whether a game was seen without creating
    // it.
    Game* find(const std::string& app_key) {
        const auto found = games_.find(app_key);
        return found == games_.end() ? nullptr : &found->second;
    }

    Game& at(const std::string& app_key) {
        // Must run before the lookup below, which inserts the key and would make it look already
        // seen. Keys seen as b, a, b are kept as b, a.
        if (!games_.contains(app_key)) order_.push_back(app_key);
        return games_[app_key];
    }

    auto in_order() const {
        // The view borrows both containers: it must not outlive this object, and no game may be
        // added while it is walked.
        return order_ | std::views::transform([this](const std::string& key) -> const Game& { return games_.at(key); });
    }

private:
    std::map<std::string, Game> games_;
    // Kept apart because the map sorts by key and loses the order of arrival.
    std::vector<std::string> order_;
};

/// Names a game that a Steam account's binding shows: the installed binding's names win, then those found anew.
DiscoveredControllerBinding account_binding(Games& games, const ValidatedBinding& binding, const Path& binding_path,
                                            const LocalSteamNames& local_names, const ScanOptions& options) {
    DiscoveredControllerBinding found;
    // The entry may also stem from an earlier issue or preset of the same game, whose names are
    // then kept.
    if (const Game* installed = games.find(binding.app_key)) {
        found = installed->binding;
    } else {
        found.binding_display_name = binding_display_name(binding.data);
        GameName name =
            resolve_game_display_name(binding.app_key, found.binding_display_name, local_names, options.store);
        found.display_name = std::move(name.name);
        found.name_source = std::string(name_of(name.source));
        found.name_confirmed = name.confirmed();
    }
    // Set on both ways: of a copied binding only the names and other details stay, while category
    // and path become those of the account's binding.
    found.app_key = binding.app_key;
    found.category = binding.category;
    found.binding_path = binding_path;
    return found;
}

bool is_guessed(const DiscoveredControllerBinding& binding) {
    return !binding.name_confirmed && binding.name_source == name_of(NameSource::binding_fallback);
}

void name_by_profile(DiscoveredControllerBinding& binding, std::string_view profile_name) {
    // The confirmed flag is left alone. The callers come here only with an unconfirmed name, so a
    // name already in the library still outranks this one.
    binding.display_name = profile_name;
    binding.name_source = name_of(NameSource::uevr_profile);
}

void add_issue(Games& games, const UevrPresetDiscoveryIssue& issue, const LocalSteamNames& local_names,
               const ScanOptions& options) {
    // Must come before games.at() below, which inserts: the lookup would otherwise find the new,
    // empty game and copy its blank names.
    DiscoveredControllerBinding binding =
        account_binding(games, issue.binding, issue.binding_path, local_names, options);
    if (is_guessed(binding)) {
        try {
            // The name tried is that of the folder that holds the action manifest: "Foo" for a
            // manifest at "Foo/actions.json".
            name_by_profile(binding, validate_uevr_profile_name(file_name(issue.action_manifest.parent_path())));
        } catch (const UevrPresetError&) {
            // The folder's name is no name for the game, and the binding's own stands.
        }
    }
    Game& game = games.at(issue.binding.app_key);
    game.binding = std::move(binding);
    game.preset_type = uevr_preset_type;
    // The first error of a game stays, although a later issue still replaces its binding.
    if (!game.error) game.error = issue.error;
}

void add_cached(Games& games, const DiscoveredUevrPreset& preset, const LocalSteamNames& local_names,
                const ScanOptions& options) {
    // Looked up before games.at() for the same reason as in add_issue.
    DiscoveredControllerBinding binding =
        account_binding(games, preset.binding, preset.binding_path, local_names, options);
    if (is_guessed(binding)) name_by_profile(binding, preset.payload.profile_name);
    Game& game = games.at(preset.binding.app_key);
    game.binding = std::move(binding);
    game.preset_type = uevr_preset_type;
    game.payload = preset.payload;
    // A usable preset outweighs an earlier issue of the same game, which becomes selectable again.
    game.error.reset();
}

/// By app key, as the import will find the library. One without a manifest is not loaded, since loading would write
/// one: its presets are those that a rebuild would list.
std::map<std::string, ControllerPreset> library_by_app_key(const Path& destination_root) {
    std::map<std::string, ControllerPreset> by_app_key;
    for (ControllerPreset& preset : library_as_found(destination_root).presets) {
        // Where two presets share an app key, the last one listed wins.
        by_app_key.insert_or_assign(preset.app_key, std::move(preset));
    }
    return by_app_key;
}

ControllerPresetImportCandidate candidate_of(const Game& game, const ControllerPreset* existing) {
    const DiscoveredControllerBinding& binding = game.binding;
    ControllerPresetImportCandidate candidate{.display_name = binding.display_name,
                                              .app_key = binding.app_key,
                                              .category = binding.category,
                                              .binding_path = binding.binding_path,
                                              .preset_type = game.preset_type,
                                              .uevr_payload = game.payload,
                                              .availability_error = game.error.value_or(""),
                                              .binding_display_name = binding.binding_display_name,
                                              .name_source = binding.name_source,
                                              .name_confirmed = binding.name_confirmed};
    if (!existing) return candidate;
    candidate.existing_preset_id = existing->preset_id;
    candidate.existing_display_name = existing->display_name;
    // A confirmed name in the library stands; an unconfirmed one gives way only to a confirmed one.
    if (existing->name_confirmed || !binding.name_confirmed) {
        // Name, source and flag move together, so that the source still describes the name beside
        // it. If both names are unconfirmed, the library's is taken; if only the scan's is
        // confirmed, this block is skipped.
        candidate.display_name = strip(existing->display_name);
        candidate.name_source = existing->name_source;
        candidate.name_confirmed = existing->name_confirmed;
    }
    return candidate;
}

}  // namespace

ControllerPresetScanResult scan_installed_controller_preset_candidates(const Path& steamvr_root,
                                                                       std::string_view spelling,
                                                                       const Path& destination_root,
                                                                       const ScanOptions& options) {
    const std::vector<DiscoveredControllerBinding> installed =
        discover_installed_controller_bindings(steamvr_root, spelling, options);
    check_cancel(options);
    // The folder that discovery accepted: the one that the caller named may merely hold it.
    const Path root = require_steamvr_root(steamvr_root, spelling);

    StagingFolder staging;
    std::vector<UevrPresetDiscoveryIssue> issues;
    UevrDiscoveryOptions uevr_options;
    uevr_options.cancel_check = options.cancel_check;
    uevr_options.staging_root = [&]() -> std::optional<Path> {
        // Made at the first request and reused afterwards, so a scan that stages nothing leaves no
        // folder behind.
        if (!staging) staging = std::make_shared<platform::TemporaryFolder>("kivrel_uevr_scan_");
        return staging->path();
    };
    // Only collected here, since the games and local names that add_issue needs are set up after
    // discovery.
    uevr_options.issue_sink = [&](const UevrPresetDiscoveryIssue& issue) { issues.push_back(issue); };
    UevrDiscovery cached = discover_cached_uevr_presets(root, uevr_options);
    if (options.cancel_check && options.cancel_check()) {
        // Cleaned up before the throw, because no result will carry the folder to a caller.
        if (staging) staging->cleanup();
        throw ControllerPresetScanCancelled();
    }

    Games games;
    // A repeated app key keeps its first place in the order but takes the last binding.
    for (const DiscoveredControllerBinding& binding : installed) games.at(binding.app_key).binding = binding;
    const LocalSteamNames local_names = load_local_steam_app_names(root);
    // Issues go in before presets, because add_cached clears the error that add_issue sets; the
    // other way round, a usable preset would end up marked as unavailable.
    for (const UevrPresetDiscoveryIssue& issue : issues) add_issue(games, issue, local_names, options);
    for (const DiscoveredUevrPreset& preset : cached.presets) add_cached(games, preset, local_names, options);

    const std::map<std::string, ControllerPreset> library = library_by_app_key(destination_root);
    ControllerPresetScanResult result{.warnings = std::move(cached.warnings)};
    for (const Game& game : games.in_order()) {
        const auto existing = library.find(game.binding.app_key);
        result.candidates.push_back(candidate_of(game, existing == library.end() ? nullptr : &existing->second));
    }
    // Moving the pointer lets the staged files outlive this function, and the test keeps null
    // pointers out of the list, which the sync dereferences unchecked.
    if (staging) result.temporary_directories.push_back(std::move(staging));
    return result;
}

std::vector<ControllerPreset> sync_installed_controller_presets(platform::FileSystem& files, const Path& steamvr_root,
                                                                std::string_view spelling, const Path& destination_root,
                                                                const ScanOptions& options) {
    ControllerPresetScanResult scan =
        scan_installed_controller_preset_candidates(steamvr_root, spelling, destination_root, options);
    // Declared after the scan and so destroyed before it, which keeps the folders reachable. It
    // also runs when the import throws, and one failed cleanup does not stop the next.
    const OnExit cleanup([&] {
        for (const StagingFolder& folder : scan.temporary_directories) platform::succeeds([&] { folder->cleanup(); });
    });
    CandidateSelection selection{.candidates = scan.candidates};
    for (const ControllerPresetImportCandidate& candidate : scan.candidates) {
        if (candidate.availability_error.empty()) selection.selected_app_keys.push_back(candidate.app_key);
    }
    // With nothing selectable the import is not called at all.
    if (selection.selected_app_keys.empty()) return {};
    return apply_controller_preset_candidates(files, selection, destination_root, {}).presets;
}

}  // namespace kivrel
