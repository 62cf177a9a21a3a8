// Damaged copies of a valid document, the same on every run and every system.
#pragma once

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kivrel {

class Mutator {
public:
    explicit Mutator(std::string original) : original_(std::move(original)) {}

    /// The original with one to three small changes, valid until the next call. It lies in a block of its exact
    /// size, so that a sanitizer catches reading one byte too far.
    std::string_view next() {
        std::string text = original_;
        for (std::size_t changes = 1 + below(3); changes > 0; --changes) change(text);
        mutant_ = std::vector<char>(text.begin(), text.end());
        return {mutant_.data(), mutant_.size()};
    }

private:
    // The standard distributions differ between libraries; the engine does not.
    std::size_t below(std::size_t bound) { return random_() % bound; }

    void change(std::string& text) {
        using namespace std::string_view_literals;
        static constexpr std::array troublemakers{
            "\""sv,  "'"sv,       "\\"sv,       "{"sv,       "}"sv,    "["sv,
            "]"sv,   "-"sv,       "\n"sv,       "\0"sv,      "\xff"sv, "\xf0"sv,
            "　"sv,  "\\ud800"sv, "\\udc00"sv,  "\\u0000"sv, "e400"sv, "e-99999999999"sv,
            "NaN"sv, "null,"sv,   "\"a\":1,"sv, "../"sv,     "\\\\"sv, "99999999999999999999"sv};
        const std::size_t at = below(text.size() + 1);
        switch (below(5)) {
            case 0: text.erase(at, 1 + below(16)); break;
            case 1: text.replace(at, 1, 1, static_cast<char>(below(256))); break;
            case 2: text.insert(at, original_.substr(below(original_.size()), 1 + below(64))); break;
            case 3: text.insert(at, troublemakers[below(troublemakers.size())]); break;
            default: text.resize(below(4) == 0 ? at : text.size()); break;
        }
    }

    std::string original_;
    std::vector<char> mutant_;
    std::mt19937 random_{1};
};

/// `unit` over and over, up to 1 MiB: enough to hang a reader that takes quadratic time.
inline std::string mebibyte_of(std::string_view unit) {
    std::string text;
    while (text.size() + unit.size() <= 1'048'576) text += unit;
    return text;
}

}  // namespace kivrel
