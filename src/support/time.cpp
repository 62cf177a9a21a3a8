#include "support/time.h"

#include <fmt/format.h>

namespace kivrel {

std::string utc_stamp(std::chrono::sys_seconds moment, StampForm form) {
    namespace chrono = std::chrono;
    const auto midnight = chrono::floor<chrono::days>(moment);
    const chrono::year_month_day date(midnight);
    const chrono::hh_mm_ss time(moment - midnight);
    const auto year = static_cast<int>(date.year());
    const auto month = static_cast<unsigned>(date.month());
    const auto day = static_cast<unsigned>(date.day());
    if (form == StampForm::basic) {
        return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", year, month, day, time.hours().count(),
                           time.minutes().count(), time.seconds().count());
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

}  // namespace kivrel
