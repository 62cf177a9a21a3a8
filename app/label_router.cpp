// app.label_router: from a label to a stick position at a fixed speed.
#include <fmt/format.h>

#include "python/module.h"
#include "realtime/mapping/direction.h"

namespace kivrel::python {
namespace {

/// The speeds are the host's own objects, sign and type as it stored them.
struct MotionCommand {
    nb::object x = to_python(0.0);
    nb::object y = to_python(0.0);
    bool is_moving = false;
    std::string_view name = standby_label;
};

}  // namespace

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

namespace {

MotionCommand map_label_to_motion(std::optional<std::string_view> label, nb::handle settings) {
    const std::optional<Direction> direction = direction_of_label(label.value_or(standby_label));
    if (!direction) return {};
    MotionCommand command{.is_moving = true, .name = display_text(*direction)};
    nb::object& axis = group_of(*direction) == ThresholdGroup::lateral ? command.x : command.y;
    axis = settings.attr(fmt::format("{}_speed", name_of(*direction)).c_str());
    return command;
}

}  // namespace

NB_MODULE(label_router, handle) {
    Module module(handle, "Maps a motion label to a stick position, at the fixed speeds of the settings.");
    module.record<MotionCommand>("A stick position, and the label that it stands for.");
    module.function("map_label_to_motion(label, settings)", map_label_to_motion,
                    "The label's MotionCommand; standby for None and for a label that is not known.");
}

}  // namespace kivrel::python
