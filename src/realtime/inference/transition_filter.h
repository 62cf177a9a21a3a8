// Turns the labels of single predictions into a command that does not flicker.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "realtime/mapping/direction.h"

namespace kivrel {

/// A direction, or none for standby.
using Command = std::optional<Direction>;

constexpr std::string_view label_of(Command command) { return command ? display_text(*command) : standby_label; }

enum class SwitchType { none, start, stop, direction };

constexpr auto names(SwitchType) { return std::to_array<std::string_view>({"none", "start", "stop", "direction"}); }

/// A threshold, into [0, 1]; what is not a number becomes 1, which no prediction exceeds.
double clamp_confidence(double confidence);

/// How many fresh predictions in a row each switch takes.
struct TransitionRules {
    std::int64_t stop_required = 1;
    PerDirection<std::int64_t> start_required;
    /// What every prediction of a start must exceed.
    PerDirection<double> start_confidence_threshold;
    std::map<std::pair<Direction, Direction>, std::int64_t> direction_required;
};

/// A held prediction is the last fresh one, repeated. It can break a run but never lengthens one.
enum class Freshness { fresh, held };

/// The predictions so far that agree on another command than the current one.
struct PendingSwitch {
    Command target;
    std::int64_t count = 0;

    /// Nothing while no switch is pending.
    std::optional<std::string_view> label() const { return count > 0 ? std::optional(label_of(target)) : std::nullopt; }
};

/// What the filter made of one prediction.
struct Transition {
    Command raw;
    Command filtered{};
    SwitchType type = SwitchType::none;
    PendingSwitch pending{};
    std::int64_t required_count = 1;
    double confidence_threshold = 0.0;
    bool confidence_passed = true;

    bool confirmed() const { return raw == filtered; }
};

class TransitionFilter {
public:
    /// A filter that is not `enabled` takes every command at once.
    TransitionFilter(TransitionRules rules, bool enabled) : rules_(std::move(rules)), enabled_(enabled) {}

    /// A confidence that is not a finite number fails every start.
    Transition apply(Command target, Freshness freshness, double confidence);

    /// A change of the rules leaves the pending switch to continue under them.
    TransitionRules& rules() { return rules_; }
    bool enabled() const { return enabled_; }
    Command current() const { return current_; }
    const PendingSwitch& pending() const { return pending_; }

    /// What a switch to `target` takes from here, for a prediction of `confidence`, clamped already.
    Transition demands_of(Command target, double confidence) const;

private:
    void settle_on(Command command);

    TransitionRules rules_;
    bool enabled_;
    Command current_;
    PendingSwitch pending_;
};

}  // namespace kivrel
