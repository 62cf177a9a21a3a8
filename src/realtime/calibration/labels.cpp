/*
 * Turns a group's name into the group, refusing unknown names, and finds a group's members by
 * filtering the list of all directions, whose order the result keeps.
 */
#include "realtime/calibration/labels.h"

#include <fmt/format.h>

#include "support/errors.h"

namespace kivrel::calibration {

ThresholdGroup require_group(std::string_view name) {
    if (const auto group = named<ThresholdGroup>(name)) return *group;
    throw ValueError(fmt::format("不支持的自动阈值检测方向: {}", name));
}

std::vector<Direction> directions_of(ThresholdGroup group) {
    std::vector<Direction> members;
    for (const Direction direction : every<Direction>) {
        if (group_of(direction) == group) members.push_back(direction);
    }
    return members;
}

}  // namespace kivrel::calibration
