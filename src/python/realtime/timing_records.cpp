#include "python/realtime/timing_records.h"

#include <fmt/format.h>

#include <algorithm>

namespace kivrel::python {
namespace {

/// A resampled point's entries, an interpolated one's included, and those that a logical point adds. A map made for
/// them all at once is never copied to grow, as one made for the first of them would be.
constexpr Py_ssize_t point_entries = 32;
constexpr Py_ssize_t logical_entries = point_entries + 28;

std::string span_text(const PacketSpan& span) {
    return fmt::format("{}:{}|{}:{}", span.first.left, span.last.left, span.first.right, span.last.right);
}

nb::dict map_for(Py_ssize_t entries) { return nb::steal<nb::dict>(checked(_PyDict_NewPresized(entries)).release()); }

void put_point_entries(const nb::dict& map, const ResampledPoint& point) {
    const auto& [left, right] = point.samples;
    const Pairing& pairing = point.pairing;
    put(map, {
                 {"left_sensor_timestamp", left.timestamp},
                 {"right_sensor_timestamp", right.timestamp},
                 {"left_arrival_monotonic_ns", left.arrival},
                 {"right_arrival_monotonic_ns", right.arrival},
                 {"left_serial_read_batch", left.read_batch_index},
                 {"right_serial_read_batch", right.read_batch_index},
                 {"left_serial_read_size", left.serial_read_size},
                 {"right_serial_read_size", right.serial_read_size},
                 {"left_parsed_batch_size", left.parsed_batch_size},
                 {"right_parsed_batch_size", right.parsed_batch_size},
                 {"discarded_bytes", left.discarded_bytes_total + right.discarded_bytes_total},
                 {"resync_count", left.resync_count_total + right.resync_count_total},
                 {"paired_batch_index", pairing.sequence},
                 {"paired_batch_sequence", pairing.sequence},
                 {"left_physical_batch_sequence", pairing.batch_sequence.left},
                 {"right_physical_batch_sequence", pairing.batch_sequence.right},
                 {"left_batch_start_arrival_ns", pairing.arrival.left.start},
                 {"left_batch_end_arrival_ns", pairing.arrival.left.end},
                 {"right_batch_start_arrival_ns", pairing.arrival.right.start},
                 {"right_batch_end_arrival_ns", pairing.arrival.right.end},
                 {"pair_center_delta_ms", Milliseconds{std::chrono::abs(pairing.center_delta())}},
                 {"source_sequence_gap", pairing.source_sequence_gap},
                 {"source_batch_size", batch_size(pairing.mode)},
                 {"source_point_index", point.sample_index},
                 {"source_packet_span", span_text({point.packet_index(), point.packet_index()})},
                 {"cross_batch_interpolated", false},
                 {"input_reused_pair", false},
                 {"left_sample_reused", false},
                 {"right_sample_reused", false},
             });
    if (const auto& between = point.interpolation) {
        put(map, {
                     {"source_point_index", -1},
                     {"source_packet_span", span_text(between->batch_packets)},
                     {"source_interval_packet_span", span_text(between->interval_packets)},
                     {"pchip_source_position", between->source_position},
                     {"pchip_source_interval", between->interval},
                 });
    }
}

}  // namespace

nb::dict point_metadata(const ResampledPoint& point) {
    nb::dict map = map_for(point_entries);
    put_point_entries(map, point);
    return map;
}

nb::dict logical_metadata(const LogicalPoint& point) {
    const auto age_ms = [&](Instant then) { return Milliseconds{age(then, point.released)}; };
    const ResampledPoint& source = point.source;
    const BufferState& buffer = point.buffer;
    nb::dict map = map_for(logical_entries);
    put_point_entries(map, source);
    put(map,
        {
            {"timing_contract_version", timing_contract_version},
            {"resampling_mode", burst_auto_linear_200hz},
            {"physical_rate_mode", source.pairing.mode},
            {"logical_deadline_monotonic_ns", point.due},
            {"logical_wall_time", point.wall_time},
            {"logical_stream_epoch", logical_stream_epoch},
            {"latency_mode", "normal"},
            {"backlog_age_ms", age_ms(point.due)},
            {"model_point_source_monotonic_ns", source.source_arrival()},
            {"model_consume_monotonic_ns", point.released},
            {"model_point_age_ms", age_ms(source.source_arrival())},
            {"discarded_logical_ticks", 0},
            {"left_sample_age_ms", age_ms(source.samples.left.arrival)},
            {"right_sample_age_ms", age_ms(source.samples.right.arrival)},
            {"queue_depth_after_pop", buffer.points},
            {"logical_queue_capacity", resampled_queue_capacity},
            {"queue_overflow", buffer.batch_drops > 0},
            {"queue_overflow_count", buffer.batch_drops},
            {"discarded_resampled_points", buffer.batch_drops * resampled_batch_points},
            {"queue_overflow_gap", point.follows_dropped_batch},
            {"queue_overflow_discarded_since_last_output", point.follows_dropped_batch ? resampled_batch_points : 0},
            {"source_sequence_gap", point.follows_gap()},
            {"cross_gap_difference", point.follows_gap() && point.logical_tick > 0},
            {"tcn_buffer_current_points", buffer.points},
            {"tcn_buffer_current_batches", buffer.batches},
            {"tcn_underflow_count", buffer.underflows},
            {"tcn_rebuffer_count", buffer.rebuffers},
            {"tcn_whole_batch_drops", buffer.batch_drops},
            {"stream_discontinuity", false},
        });
    return map;
}

// The entries with fixed values are part of the map's format.
nb::dict diagnostics_map(const TimingDiagnostics& engine) {
    const auto& [left, right] = engine.sensors;
    const ReleaseQueue::Figures& release = engine.release;
    const BufferState& buffer = release.buffer;
    return make_dict({
        {"timing_contract_version", timing_contract_version},
        {"resampling_mode", burst_auto_linear_200hz},
        {"physical_rate_mode", name_of(engine.mode)},
        {"physical_rate_fallback", false},
        {"physical_rate_fallback_reason", ""},
        {"left_physical_rate_hz", left.rate.rate_hz},
        {"right_physical_rate_hz", right.rate.rate_hz},
        {"left_recent_rate_hz", left.rate.rate_hz},
        {"right_recent_rate_hz", right.rate.rate_hz},
        {"left_physical_packets", left.rate.packet_count},
        {"right_physical_packets", right.rate.packet_count},
        {"logical_points", release.logical_points},
        {"actual_points", release.logical_points - release.interpolated_points},
        {"interpolated_points", release.interpolated_points},
        {"left_reused_logical_points", 0},
        {"right_reused_logical_points", 0},
        {"padded_logical_points", 0},
        {"max_left_sample_age_ms", Milliseconds{left.sample_age}},
        {"max_right_sample_age_ms", Milliseconds{right.sample_age}},
        {"scheduler_catchup_batches", 0},
        {"scheduler_max_catchup_batch_size", 1},
        {"empty_logical_ticks", buffer.underflows},
        {"logical_stream_epoch", logical_stream_epoch},
        {"discarded_logical_ticks", 0},
        {"hard_reanchor_count", release.hard_reanchors},
        {"stream_active", engine.active},
        {"stream_failed", engine.failure.has_value()},
        {"stream_failure_reason", engine.failure.value_or("")},
        {"sensor_stale_stop_enabled", engine.stop_on_stale},
        {"capture_start_wall_time", engine.wall_start},
        {"left_common_transport_batch_size", left.common_burst_size},
        {"right_common_transport_batch_size", right.common_burst_size},
        {"left_detected_batch_size", batch_size(left.detected)},
        {"right_detected_batch_size", batch_size(right.detected)},
        {"locked_batch_size", batch_size(engine.mode)},
        {"paired_physical_points", static_cast<std::size_t>(engine.paired_batches) * batch_size(engine.mode)},
        {"paired_batch_count", engine.paired_batches},
        {"last_pair_center_delta_ms", Milliseconds{engine.last_pair_center_delta}},
        {"max_pair_center_delta_ms", Milliseconds{engine.max_pair_center_delta}},
        {"pair_center_tolerance_ms", Milliseconds{pair_center_tolerance}},
        {"residual_batches", left.queues.batch_depth + right.queues.batch_depth},
        {"left_completed_batch_depth", left.queues.batch_depth},
        {"right_completed_batch_depth", right.queues.batch_depth},
        {"left_completed_batch_max_depth", left.queues.batch_max_depth},
        {"right_completed_batch_max_depth", right.queues.batch_max_depth},
        {"left_unpaired_batch_drops", left.queues.unmatched_batches},
        {"right_unpaired_batch_drops", right.queues.unmatched_batches},
        {"left_queue_depth", left.queues.raw_depth},
        {"right_queue_depth", right.queues.raw_depth},
        {"left_queue_overflow", left.queues.raw_overflow + left.queues.unmatched_batches},
        {"right_queue_overflow", right.queues.raw_overflow + right.queues.unmatched_batches},
        {"logical_queue_capacity", resampled_queue_capacity},
        {"logical_queue_depth", buffer.points},
        {"max_logical_queue_depth", release.max_points},
        {"queue_overflow", buffer.batch_drops > 0},
        {"queue_overflow_count", buffer.batch_drops},
        {"discarded_resampled_points", buffer.batch_drops * resampled_batch_points},
        {"overflow_gap_outputs", release.overflow_gap_outputs},
        {"tcn_buffer_capacity_points", resampled_queue_capacity},
        {"tcn_buffer_capacity_batches", model_batch_capacity},
        {"tcn_buffer_current_points", buffer.points},
        {"tcn_buffer_current_batches", buffer.batches},
        {"tcn_buffer_current_batch_point_index", release.point_index},
        {"tcn_buffer_min_points", release.min_points.value_or(0)},
        {"tcn_buffer_max_points", release.max_points},
        {"tcn_buffer_started", release.releasing},
        {"tcn_startup_watermark_points", model_startup_watermark_points},
        {"tcn_resume_watermark_points", model_resume_watermark_points},
        {"tcn_first_warmup_duration_ms", Milliseconds{release.first_warmup}},
        {"tcn_underflow_count", buffer.underflows},
        {"tcn_underflow_duration_ms", Milliseconds{release.underflow_duration}},
        {"tcn_rebuffer_count", buffer.rebuffers},
        {"tcn_whole_batch_drops", buffer.batch_drops},
        {"tcn_last_point_age_ms", Milliseconds{release.last_point_age}},
        {"tcn_max_point_age_ms", Milliseconds{release.max_point_age}},
        {"fast_path_history_batches", engine.fast.history_batches},
        {"fast_path_pending_update", engine.fast.pending_update},
        {"fast_path_coalesced_updates", engine.fast.coalesced_updates},
        {"padded_physical_samples", 0},
        {"left_padded_physical_samples", 0},
        {"right_padded_physical_samples", 0},
    });
}

FastView FastViews::view(const FastMappingUpdate& update) {
    // Taken out first: converting runs Python code, during which another thread may come in here.
    const auto previous = std::exchange(converted_, {});
    decltype(converted_) current;
    FastView result{.latest = update.paired_batches.back()};
    for (const BatchPtr& batch : update.paired_batches) {
        const auto known = std::ranges::find(previous, batch, [](const auto& entry) { return entry.first; });
        result.paired_batches.push_back(known == previous.end() ? to_python(*batch) : known->second);
        current.emplace_back(batch, result.paired_batches.back());
    }
    converted_ = std::move(current);
    return result;
}

}  // namespace kivrel::python
