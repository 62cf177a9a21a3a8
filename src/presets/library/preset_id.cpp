/*
 * Turns an app key into a base of ASCII letters, digits and single underscores, then tries
 * numbered variants until one is absent from `used`. The set is only read, so a caller must add
 * each result before asking again.
 */
#include "presets/library/preset_id.h"

#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::size_t max_id_length = 64;

/// The runs of ASCII letters and digits, folded and joined by "_".
std::string id_base(std::string_view app_key) {
    std::string base;
    for (const char byte : casefold(app_key)) {
        if (is_ascii_alnum(byte)) {
            base += byte;
        } else if (!base.empty() && !base.ends_with('_')) {
            base += '_';
        }
    }
    if (base.ends_with('_')) base.pop_back();
    return base.empty() ? "game" : base;
}

}  // namespace

std::string unique_preset_id(std::string_view app_key, const std::unordered_set<std::string>& used) {
    const std::string base = id_base(app_key);
    for (std::size_t counter = 1;; ++counter) {
        const std::string suffix = counter == 1 ? "" : "_" + std::to_string(counter);
        // The base gives way to the suffix: a 70-character base yields 64 characters first, then
        // 62 plus "_2".
        std::string candidate = base.substr(0, max_id_length - suffix.size()) + suffix;
        if (!used.contains(candidate)) return candidate;
    }
}

}  // namespace kivrel
