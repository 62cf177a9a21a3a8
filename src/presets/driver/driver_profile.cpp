#include "presets/driver/driver_profile.h"

#include <fmt/format.h>

#include <unordered_set>

#include "platform/files.h"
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
    std::string anchor;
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
            const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
            const std::string_view segment = rest.substr(0, end);
            if (!segment.empty() && segment != ".") segments.push_back(segment);
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }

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
        if (server_end == std::string_view::npos) return;
        const std::size_t share_end = std::min(rest.find_first_of("/\\", server_end + 1), rest.size());
        if (share_end == server_end + 1) return;
        anchor = fmt::format("\\\\{}\\{}", rest.substr(2, server_end - 2),
                             rest.substr(server_end + 1, share_end - server_end - 1));
        rest.remove_prefix(share_end);
    }
};

/// The rules for one entry, and for the whole profile, refused in the caller's words.
class ProfileReader {
public:
    ProfileReader(const Path& driver_root, std::string_view description)
        : description_(description), driver_root_(driver_root), input_folder_(driver_input_folder(driver_root)) {}

    std::vector<PreservedControllerBinding> read() {
        const Json profile = read_json_object(driver_profile_path(driver_root_), description_ + "输入配置");
        if (profile.get("controller_type") != controller_type) refuse(" controller_type 不是 {}", controller_type);
        const JsonArray* entries = profile.get("default_bindings").if_array();
        if (!entries) refuse(" default_bindings 不是数组");
        resolved_input_ = platform::resolve(input_folder_);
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
        const Path path = platform::resolve(input_folder_ / path_from(binding_url));
        if (!platform::is_inside(path, resolved_input_)) refuse("绑定路径超出 resources/input: {}", binding_url);
        Json data = read_json_object(path, description_ + "游戏绑定");
        std::string category = trimmed_member(data, "category");
        if (!is_one_of(category, allowed_categories)) refuse("绑定类型无效: {}", path_text(path));
        validate_library_binding_file(path, app_key, category);
        return {std::move(app_key), std::move(category), std::move(binding_url), std::move(data)};
    }

    template <class... Values>
    [[noreturn]] void refuse(fmt::format_string<Values...> rule, Values&&... values) const {
        throw ControllerDeploymentError(description_ + fmt::format(rule, std::forward<Values>(values)...));
    }

    std::string description_;
    Path driver_root_;
    Path input_folder_;
    Path resolved_input_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

std::string binding_url_key(std::string_view binding_url) { return lower(WindowsPath(binding_url).joined('\\')); }

std::string normalised_binding_url(std::string_view binding_url) { return WindowsPath(binding_url).joined('/'); }

std::vector<PreservedControllerBinding> read_driver_bindings(const Path& driver_root, std::string_view description) {
    return ProfileReader(driver_root, description).read();
}

}  // namespace kivrel
