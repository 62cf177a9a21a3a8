#include "python/realtime/motion_command.h"

#include <fmt/format.h>

namespace kivrel::python {

MotionCommand map_label_to_motion(std::string_view label, nb::handle settings) {
    const std::optional<Direction> direction = direction_of_label(label);
    if (!direction) return {};
    MotionCommand command{.is_moving = true, .name = display_text(*direction)};
    nb::object& axis = group_of(*direction) == ThresholdGroup::lateral ? command.x : command.y;
    axis = settings.attr(fmt::format("{}_speed", name_of(*direction)).c_str());
    return command;
}

}  // namespace kivrel::python
