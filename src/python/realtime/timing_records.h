// The timing engine's records as `app.stride_clock` shows them.
#pragma once

#include <utility>
#include <vector>

#include "python/record.h"
#include "realtime/timing/engine.h"

namespace kivrel::python {

nb::dict point_metadata(const ResampledPoint& point);
nb::dict logical_metadata(const LogicalPoint& point);
nb::dict diagnostics_map(const TimingDiagnostics& engine);

template <class Value>
struct Convert<PerSide<Value>> {
    static nb::object to_python(const PerSide<Value>& pair) {
        return python::to_python(std::tuple{pair.left, pair.right});
    }
};

template <>
struct Record<RateSnapshot> {
    static constexpr auto module = "app.stride_clock";
    static constexpr auto name = "RateSnapshot";
    static constexpr std::tuple fields{
        Field{"rate_hz", &RateSnapshot::rate_hz},
        Field{"mode", &RateSnapshot::mode},
        Field{"elapsed_seconds", &RateSnapshot::elapsed},
        Field{"packet_count", &RateSnapshot::packet_count},
        Field{"ready", &RateSnapshot::ready},
        Field{"failed", &RateSnapshot::failed, defaulted},
    };
};

template <>
struct Record<TimingStatus> {
    static constexpr auto module = "app.stride_clock";
    static constexpr auto name = "TimingStatus";
    static constexpr std::tuple fields{
        Field{"ready", &TimingStatus::ready},
        Field{"failed", &TimingStatus::failed},
        Field{"mode", &TimingStatus::mode},
        Field{"left_rate_hz", &TimingStatus::left_rate_hz},
        Field{"right_rate_hz", &TimingStatus::right_rate_hz},
        Field{"message", &TimingStatus::message},
    };
};

template <>
struct Record<LogicalPoint> {
    using It = const LogicalPoint&;
    static constexpr auto module = "app.stride_clock";
    static constexpr auto name = "LogicalPoint";
    static constexpr std::tuple fields{
        Field{"point", [](It it) { return it.source.point; }},
        Field{"logical_tick", &LogicalPoint::logical_tick},
        Field{"logical_time_ns", &LogicalPoint::logical_time},
        Field{"physical_rate_mode", [](It it) { return it.source.pairing.mode; }},
        Field{"interpolated_point", [](It it) { return it.source.interpolation.has_value(); }, defaulted},
        Field{"padded_point", [](It) { return false; }, defaulted},
        Field{"source_packet_index", [](It it) { return it.source.packet_index(); }, empty_tuple},
        Field{"metadata", logical_metadata, empty_map},
    };
};

template <>
struct Record<ResampledPoint> {
    using It = const ResampledPoint&;
    static constexpr auto module = "app.stride_clock";
    static constexpr auto name = "_ResampledPoint";
    static constexpr std::tuple fields{
        Field{"point", &ResampledPoint::point},
        Field{"physical_rate_mode", [](It it) { return it.pairing.mode; }},
        Field{"interpolated_point", [](It it) { return it.interpolation.has_value(); }},
        Field{"source_packet_index", &ResampledPoint::packet_index},
        Field{"source_arrival_ns", &ResampledPoint::source_arrival},
        Field{"metadata", point_metadata},
    };
};

template <>
struct Record<PairedResampledBatch> {
    using It = const PairedResampledBatch&;
    static constexpr auto module = "app.stride_clock";
    static constexpr auto name = "PairedResampledBatch";
    static constexpr std::tuple fields{
        Field{"paired_batch_sequence", [](It it) { return it.pairing.sequence; }},
        Field{"left_batch_sequence", [](It it) { return it.pairing.batch_sequence.left; }},
        Field{"right_batch_sequence", [](It it) { return it.pairing.batch_sequence.right; }},
        Field{"left_start_arrival_ns", [](It it) { return it.pairing.arrival.left.start; }},
        Field{"left_end_arrival_ns", [](It it) { return it.pairing.arrival.left.end; }},
        Field{"right_start_arrival_ns", [](It it) { return it.pairing.arrival.right.start; }},
        Field{"right_end_arrival_ns", [](It it) { return it.pairing.arrival.right.end; }},
        Field{"points", &PairedResampledBatch::points},
        Field{"latest_source_arrival_ns", [](It it) { return it.pairing.latest_arrival(); }},
        Field{"paired_arrival_ns", &PairedResampledBatch::paired_arrival},
        Field{"center_delta_ns", [](It it) { return it.pairing.center_delta(); }},
        Field{"source_sequence_gap", [](It it) { return it.pairing.source_sequence_gap; }},
    };
};

/// An update whose batches are Python objects already.
struct FastView {
    std::vector<nb::object> paired_batches;
    BatchPtr latest;
};

template <>
struct Record<FastView> {
    using It = const FastView&;
    static constexpr auto module = "app.stride_clock";
    static constexpr auto name = "FastMappingUpdate";
    static constexpr std::tuple fields{
        Field{"paired_batches", &FastView::paired_batches},
        Field{"latest_paired_batch_sequence", [](It it) { return it.latest->pairing.sequence; }},
        Field{"latest_source_arrival_ns", [](It it) { return it.latest->pairing.latest_arrival(); }},
        Field{"created_monotonic_ns", [](It it) { return it.latest->paired_arrival; }},
        Field{"source_sequence_gap", [](It it) { return it.latest->pairing.source_sequence_gap; }},
    };
};

/// Five of an update's six batches were in the one before; this converts each batch once. Needs the GIL.
class FastViews {
public:
    FastView view(const FastMappingUpdate& update);

private:
    std::vector<std::pair<BatchPtr, nb::object>> converted_;
};

}  // namespace kivrel::python
