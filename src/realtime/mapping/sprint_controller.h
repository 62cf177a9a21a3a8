// Decides when the game's sprint input is pressed, released or clicked. It touches no device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "realtime/mapping/buttons.h"
#include "realtime/mapping/stopwatch.h"
#include "support/choice.h"

namespace kivrel {

/// Keep the button down throughout a sprint, or click it at both ends.
enum class SprintMode { hold, toggle };

constexpr auto names(SprintMode) { return std::to_array<std::string_view>({"hold", "toggle"}); }

constexpr std::string_view display_text(SprintMode mode) { return mode == SprintMode::hold ? "长按" : "点击切换"; }

struct SprintSettings {
    bool enabled = false;
    double threshold = 0.0;
    Choice<SprintMode> mode = SprintMode::hold;  ///< An unknown one clicks as `toggle` does, but is never undone.
    std::int64_t button_id = 0;
    Seconds hold_delay{};  ///< How long a sprint outlasts the energy.
};

/// To be carried out in order.
using SprintActions = std::vector<SprintButtonAction>;

class SprintButtonController {
public:
    [[nodiscard]] SprintActions update(const SprintSettings& settings, bool forward, double energy, Seconds now);

    /// Ends the sprint, and returns what undoes it in the game.
    [[nodiscard]] SprintActions reset();

    /// Whether only the hold delay keeps the sprint alive.
    bool holding() const { return active_ && hold_elapsed_; }

    /// Since the energy fell, up to and including the update that ends the sprint.
    std::optional<Seconds> hold_elapsed() const { return hold_elapsed_; }

private:
    bool wants_sprint(const SprintSettings& settings, bool forward, double energy, Seconds now);

    bool active_ = false;
    std::optional<std::int64_t> held_button_id_;
    std::optional<std::int64_t> toggled_button_id_;
    Stopwatch below_;
    std::optional<Seconds> hold_elapsed_;
};

}  // namespace kivrel
