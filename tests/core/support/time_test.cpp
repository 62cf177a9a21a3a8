#include "support/time.h"

#include <gtest/gtest.h>

namespace kivrel {
namespace {

TEST(Time, WritesAMomentInUtcInBothForms) {
    using namespace std::chrono;
    const sys_seconds moment = sys_days{2026y / 2 / 3} + 4h + 5min + 6s;
    EXPECT_EQ(utc_stamp(moment, StampForm::extended), "2026-02-03T04:05:06Z");
    EXPECT_EQ(utc_stamp(moment, StampForm::basic), "20260203T040506Z");
    EXPECT_EQ(utc_stamp(sys_seconds{}, StampForm::extended), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace kivrel
