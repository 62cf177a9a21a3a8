/*
 * Reads a driver's default bindings through a held folder, and normalises binding references.
 * read_driver_bindings wraps the hold in a HeldDriverInput and gives it to a ProfileReader, which
 * loads the profile, then for each entry turns the reference into a place below the driver folder
 * and reads and checks the binding file there. Places are relative paths that start at the driver
 * folder, and entry_below opens their folders one after another. WindowsPath serves only the two
 * functions that normalise references as text, and touches no files.
 */
#include "presets/driver/driver_profile.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "presets/deployment_error.h"
#include "presets/driver/driver_layout.h"
#include "presets/formats/binding_vocabulary.h"
#include "presets/library/binding_file.h"
#include "presets/library/json_file.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

/// A drive ("C:" or "\\server\share") and a root, then the segments that count, as a Windows path reads them.
struct WindowsPath {
    // Kept with backslashes, and ends in one when the path is rooted: "C:\a" gives "C:\", but
    // "C:a" gives "C:".
    std::string anchor;
    // Views into the constructor's text, which must outlive this object.
    std::vector<std::string_view> segments;

    explicit WindowsPath(std::string_view text) {
        std::string_view rest = text;
        if (rest.size() >= 2 && (is_ascii_lower(rest[0]) || is_ascii_upper(rest[0])) && rest[1] == ':') {
            anchor = rest.substr(0, 2);
            rest.remove_prefix(2);
        } else if (rest.size() > 2 && is_separator(rest[0]) && is_separator(rest[1]) && !is_separator(rest[2])) {
            take_share(rest);
        }
        if (!rest.empty() && is_separator(rest[0])) anchor += '\\';
        while (!rest.empty()) {
            // The last segment has no separator after it: both minimums keep the cut within
            // `rest`, as removing more than it holds is undefined.
            const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
            const std::string_view segment = rest.substr(0, end);
            if (!segment.empty() && segment != ".") segments.push_back(segment);
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }

    // No separator goes before the first segment, since a rooted anchor brings its own.
    // "//Srv/Share/./a" gives "\\Srv\Share\a" with a backslash and "//Srv/Share/a" with a slash; a
    // text with neither anchor nor segments gives ".".
    std::string joined(char separator) const {
        std::string text = anchor;
        if (separator == '/') std::ranges::replace(text, '\\', '/');
        for (std::size_t index = 0; index < segments.size(); ++index) {
            if (index > 0) text += separator;
            text += segments[index];
        }
        return text.empty() ? "." : text;
    }

private:
    /// "\\server\share" is a drive when both parts are there.
    void take_share(std::string_view& rest) {
        const std::size_t server_end = rest.find_first_of("/\\", 2);
        // Without a share there is no drive: "\\srv" leaves `rest` whole, and the constructor
        // reads it as the root "\" and the segment "srv".
        if (server_end == std::string_view::npos) return;
        const std::size_t share_end = std::min(rest.find_first_of("/\\", server_end + 1), rest.size());
        if (share_end == server_end + 1) return;
        anchor = fmt::format("\\\\{}\\{}", rest.substr(2, server_end - 2),
                             rest.substr(server_end + 1, share_end - server_end - 1));
        rest.remove_prefix(share_end);
    }
};

/// The folder that holds the entry of that place below a driver folder, held level by level from it, and the name.
struct HeldEntry {
    platform::HeldFolder folder;
    std::string name;
};

// For "resources/input/a.json" this opens "resources", then "input" from the folder before it, and
// returns the hold of "input" with the name "a.json". The last name is not opened here, so a
// missing file shows only when the caller uses it.
HeldEntry entry_below(const platform::HeldFolder& driver, const Path& below) {
    platform::HeldFolder folder = driver.again();
    for (const Path& level : below.parent_path()) folder = folder.folder(path_text(level));
    return {std::move(folder), path_text(below.filename())};
}

/// The rules for one entry, and for the whole profile, refused in the caller's words.
class ProfileReader {
public:
    ProfileReader(const HeldDriverInput& input, std::string_view description)
        : description_(description), input_(input) {}

    std::vector<PreservedControllerBinding> read() {
        const Json profile = input_.object_at(profile_below_driver(), description_ + "输入配置");
        if (profile.get("controller_type") != controller_type) refuse(" controller_type 不是 {}", controller_type);
        const JsonArray* entries = profile.get("default_bindings").if_array();
        if (!entries) refuse(" default_bindings 不是数组");
        std::vector<PreservedControllerBinding> bindings;
        for (const Json& entry : *entries) bindings.push_back(read_entry(entry));
        return bindings;
    }

private:
    PreservedControllerBinding read_entry(const Json& entry) {
        if (!entry.if_object()) refuse(" default_bindings 条目无效");
        std::string app_key = trimmed_member(entry, "app_key");
        std::string binding_url = trimmed_member(entry, "binding_url");
        if (app_key.empty() || binding_url.empty()) refuse("绑定条目缺少 app_key 或 binding_url");
        if (!seen_.insert(app_key).second) refuse("存在重复 app_key，无法唯一保留: {}", app_key);
        const std::optional<Path> below = input_.below_input(binding_url);
        if (!below) refuse("绑定路径超出 resources/input: {}", binding_url);
        const Path path = input_.shown(*below);
        Json data = input_.object_at(*below, description_ + "游戏绑定");
        // The category comes from the binding file, not from the profile's entry.
        std::string category = trimmed_member(data, "category");
        if (!is_one_of(category, allowed_categories)) refuse("绑定类型无效: {}", path_text(path));
        check_library_binding(data, path, app_key, category);
        return {std::move(app_key), std::move(category), std::move(binding_url), std::move(data)};
    }

    template <class... Values>
    [[noreturn]] void refuse(fmt::format_string<Values...> rule, Values&&... values) const {
        throw ControllerDeploymentError(description_ + fmt::format(rule, std::forward<Values>(values)...));
    }

    std::string description_;
    const HeldDriverInput& input_;
    // Spans every entry of one profile, so a reader is good for one read() only: a second would
    // refuse the same keys as duplicates.
    std::unordered_set<std::string> seen_;
};

}  // namespace

std::string binding_url_key(std::string_view binding_url) { return lower(WindowsPath(binding_url).joined('\\')); }

std::string normalised_binding_url(std::string_view binding_url) { return WindowsPath(binding_url).joined('/'); }

std::optional<Path> HeldDriverInput::below_input(std::string_view reference) const {
    const Path written = path_from(reference);
    if (written.has_root_path()) return std::nullopt;
    // The walk starts at "resources/input", so that ".." can leave it and come back:
    // "../input/a.json" ends at "resources/input/a.json", while "../../x.json" ends at "x.json"
    // and is refused below. A third ".." finds no level left to drop.
    const Path input = driver_input_folder({});
    std::vector<Path> levels(input.begin(), input.end());
    for (const Path& level : written) {
        if (level.empty() || level == ".") continue;
        if (level != "..") {
            levels.push_back(level);
        } else if (levels.empty()) {
            return std::nullopt;
        } else {
            levels.pop_back();
        }
    }
    Path below;
    for (const Path& level : levels) below /= level;
    const std::optional<std::vector<std::string>> names = platform::names_below(below, input);
    // An empty list stands for the input folder itself, as "a/.." gives, which cannot be a binding
    // file.
    if (!names || names->empty()) return std::nullopt;
    return below;
}

bool HeldDriverInput::holds(const Path& below) const {
    try {
        const HeldEntry entry = entry_below(driver_, below);
        // Called for its exception alone: a missing entry throws, and so does a missing folder on
        // the way.
        entry.folder.identity_of(entry.name);
        return true;
    } catch (const OsError& error) {
        if (!error.is_not_found()) throw;
        return false;
    }
}

Json HeldDriverInput::object_at(const Path& below, std::string_view description) const {
    const Path path = shown(below);
    try {
        const HeldEntry entry = entry_below(driver_, below);
        return read_json_object_in(entry.folder, entry.name, path, description);
    } catch (const OsError& error) {
        // A folder on the way that is missing or no folder: as a file missing or refused there.
        if (error.is_not_found() || error.is_permission_error()) throw;
        refuse_file(fmt::format("{}无效", description), path, error);
    }
}

Path profile_below_driver() { return driver_profile_path({}); }

std::vector<PreservedControllerBinding> read_driver_bindings(const platform::HeldFolder& driver,
                                                             std::string_view description) {
    const HeldDriverInput input(driver);
    return ProfileReader(input, description).read();
}

std::vector<PreservedControllerBinding> read_driver_bindings(const Path& driver_root, std::string_view description) {
    // The temporary hold lives until the whole call has returned, which the references kept by
    // HeldDriverInput and ProfileReader need.
    return read_driver_bindings(platform::held_without_links(platform::resolve(driver_root)), description);
}

}  // namespace kivrel
