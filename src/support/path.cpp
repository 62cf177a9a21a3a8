#include "support/path.h"

#include <algorithm>
#include <bit>

namespace kivrel {
namespace {

constexpr bool paths_are_utf16 = sizeof(Path::value_type) > 1;
constexpr char32_t replacement_character = 0xFFFD;

// The standard conversions throw on an unpaired surrogate, which a Windows file name may hold. These two carry it
// there and back as three bytes.

/// Takes the first character off `text`, which is not empty.
char32_t take_character(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    const int length = std::countl_one(lead);
    if (length == 0) return lead;
    if (length == 1 || length > 4) return replacement_character;
    char32_t character = lead & (0x7FU >> length);
    for (int taken = 1; taken < length; ++taken) {
        if (text.empty() || (text.front() & 0xC0) != 0x80) return replacement_character;
        character = character << 6 | (static_cast<unsigned char>(text.front()) & 0x3FU);
        text.remove_prefix(1);
    }
    // An overlong form must not smuggle in a separator or a dot.
    return character < 0x80 || character > 0x10FFFF ? replacement_character : character;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string units;
    while (!text.empty()) {
        const char32_t character = take_character(text);
        if (character > 0xFFFF) units += static_cast<char16_t>(0xD7C0 + (character >> 10));
        units += static_cast<char16_t>(character > 0xFFFF ? 0xDC00 + (character & 0x3FF) : character);
    }
    return units;
}

std::string to_utf8(std::u16string_view units) {
    std::string text;
    for (std::size_t index = 0; index < units.size(); ++index) {
        char32_t character = units[index];
        if ((character & 0xFC00) == 0xD800 && index + 1 < units.size() && (units[index + 1] & 0xFC00) == 0xDC00) {
            character = (character - 0xD7C0) << 10 | (units[++index] & 0x3FFU);
        }
        const int followers = (character > 0x7F) + (character > 0x7FF) + (character > 0xFFFF);
        const unsigned lead = followers == 0 ? 0 : 0xFF80U >> followers;
        text += static_cast<char>(lead | character >> (6 * followers));
        for (int left = followers - 1; left >= 0; --left) {
            text += static_cast<char>(0x80 | (character >> (6 * left) & 0x3F));
        }
    }
    return text;
}

Path::string_type native_text(std::string_view text) {
    if (!paths_are_utf16) return {text.begin(), text.end()};
    const std::u16string units = to_utf16(text);
    return {units.begin(), units.end()};
}

}  // namespace

Path path_from(std::string_view text) {
    Path spelled(native_text(text));
    spelled.make_preferred();
    // Joined as text: appending a component such as "C:" to a path would start the path afresh.
    Path::string_type tidy = spelled.root_path().native();
    const std::size_t root_size = tidy.size();
    const Path dot(".");
    for (const Path& component : spelled.relative_path()) {
        if (component.empty() || component.native() == dot.native()) continue;
        if (tidy.size() > root_size) tidy += Path::preferred_separator;
        tidy += component.native();
    }
    return tidy.empty() ? dot : Path(std::move(tidy));
}

std::string path_text(const Path& path) {
    const Path::string_type& native = path.native();
    if (!paths_are_utf16) return {native.begin(), native.end()};
    std::u16string units(native.begin(), native.end());
    std::ranges::replace(units, u'/', u'\\');
    return to_utf8(units);
}

std::optional<Path> ancestor(Path path, int levels) {
    for (; levels > 0; --levels) {
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
    return path.empty() ? Path(".") : path;
}

}  // namespace kivrel
