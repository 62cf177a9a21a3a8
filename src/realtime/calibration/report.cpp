/*
 * Formats the figures of a capture and of the thresholds applied from it, as a report and as a log
 * line. Captured figures get six decimals and applied ones three, and both texts end in the same
 * outcome wording.
 */
#include "realtime/calibration/report.h"

#include <fmt/format.h>

namespace kivrel::calibration {
namespace {

std::string raw(double figure) { return fmt::format("{:.6f}", figure); }

// Three decimals show a multiple of 0.001 in full.
std::string on_grid(double figure) { return fmt::format("{:.3f}", figure); }

std::string outcome(const AppliedFigures& applied) {
    return fmt::format("速度1={}，速度2={}，最大速度={}，自动修正={}", on_grid(applied.speed1), on_grid(applied.speed2),
                       on_grid(applied.maximum), applied.corrected ? "是" : "否");
}

}  // namespace

std::string threshold_report(const CapturedFigures& captured, const AppliedFigures& applied, bool detached_preset) {
    // Without a candidate the present speed 2 was kept, so the text says so and gives the 80th
    // percentile for comparison.
    const std::string speed2 = captured.speed2_candidate
                                   ? raw(*captured.speed2_candidate)
                                   : fmt::format("保留现值（P80={}）", raw(captured.percentile_80));
    return fmt::format("有效平滑样本：{} 个\n", captured.sample_count) +
           fmt::format("P5 / P20 / P80 / P95：{} / {} / {} / {}\n", raw(captured.percentile_5),
                       raw(captured.percentile_20), raw(captured.percentile_80), raw(captured.percentile_95)) +
           fmt::format("原始速度1 / 速度2：{} / {}\n", raw(captured.percentile_20), speed2) +
           fmt::format("原始间隔 / 要求间隔：{} / {}\n", raw(captured.percentile_gap), on_grid(applied.required_gap)) +
           fmt::format("运动峰值：{}\n", raw(captured.peak)) +
           fmt::format("应用结果：{}{}", outcome(applied), detached_preset ? "；已解除活动游戏预设" : "");
}

std::string threshold_log_line(std::string_view target, const CapturedFigures& captured,
                               const AppliedFigures& applied) {
    // Most arguments are strings, so the compiler will not notice two that are swapped; their
    // order must follow the placeholders.
    return fmt::format(
        "{}: 已完成，有效样本={}，P5={}，P20={}，P80={}，P95={}，原始间隔={}，要求间隔={}，运动峰值={}，{}", target,
        captured.sample_count, raw(captured.percentile_5), raw(captured.percentile_20), raw(captured.percentile_80),
        raw(captured.percentile_95), raw(captured.percentile_gap), on_grid(applied.required_gap), raw(captured.peak),
        outcome(applied));
}

}  // namespace kivrel::calibration
