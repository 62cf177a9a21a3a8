// A label's stick position at the fixed speeds of the host's settings, for the host alone: no module uses it.
#pragma once

#include "python/record.h"
#include "realtime/mapping/direction.h"

namespace kivrel::python {

/// The speeds are the host's own objects, sign and type as it stored them.
struct MotionCommand {
    nb::object x = to_python(0.0);
    nb::object y = to_python(0.0);
    bool is_moving = false;
    std::string_view name = standby_label;
};

template <>
struct Record<MotionCommand> {
    static constexpr auto module = "app.label_router";
    static constexpr auto name = "MotionCommand";
    static constexpr std::tuple fields{
        Field{"x", &MotionCommand::x},
        Field{"y", &MotionCommand::y},
        Field{"is_moving", &MotionCommand::is_moving},
        Field{"name", &MotionCommand::name},
    };
};

/// Standby for a label that has no direction; the direction's speed, read from `settings` as "forward_speed" and
/// the like, for one that has.
MotionCommand map_label_to_motion(std::string_view label, nb::handle settings);

}  // namespace kivrel::python
