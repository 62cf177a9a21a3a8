#include "presets/uevr/names.h"

#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::size_t max_profile_name_length = 128;
/// Linux holds 255 bytes in a name, and Windows 255 UTF-16 units. UTF-8 takes at least as many bytes for each
/// character as UTF-16 takes units, so the bytes are the bound on both.
constexpr std::size_t max_name_bytes = 255;

/// Windows drops a final dot. Refusing it also keeps out "." and "..".
bool is_plain_name(std::string_view name) {
    return !name.empty() && name.size() <= max_name_bytes &&
           name.find_first_of(R"(/\"*:<>?|)") == std::string_view::npos && !name.ends_with('.') &&
           !has_control_character(name) && !is_windows_reserved_name(name);
}

}  // namespace

bool is_windows_reserved_name(std::string_view name) {
    std::string stem = upper(name.substr(0, name.find('.')));
    stem.erase(stem.find_last_not_of(' ') + 1);
    return is_one_of(stem, windows_reserved_names);
}

std::string validate_uevr_profile_name(std::string_view value) {
    const std::string_view name = strip(value);
    if (!is_plain_name(name) || name.size() > max_profile_name_length || !is_ascii_alnum(name.front()) ||
        !is_ascii_word(name, "._ -")) {
        throw UevrPresetError("UEVR 进程目录名无效: " + quoted_text(name));
    }
    return std::string(name);
}

std::string validate_uevr_file_name(std::string_view value) {
    const std::string_view name = strip(value);
    if (!is_plain_name(name)) throw UevrPresetError("UEVR 文件名无效: " + quoted_text(name));
    return std::string(name);
}

}  // namespace kivrel
