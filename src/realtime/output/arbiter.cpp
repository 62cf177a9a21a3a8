/*
 * Serves direction updates and sensor windows from an inbox on a thread of its own: the mixer
 * turns each into a snapshot, the devices send it, and the host receives a report. output_mutex_
 * is held while an item is processed or the output brought to rest, so the two cannot interleave.
 * mutex_ covers brief exchanges of settings, snapshot and join handle, and is taken inside
 * output_mutex_, not the other way round. A failure while processing brings the output to rest,
 * and the thread goes on serving.
 */
#include "realtime/output/arbiter.h"

#include <utility>
#include <variant>

#include "platform/clock.h"

namespace kivrel {
namespace {

constexpr Seconds join_limit{1.0};

}  // namespace

// restricted() reads the two flags, so they must be declared before settings_ in the class:
// members are initialised in order of declaration, not of this list.
OutputArbiter::OutputArbiter(ArbiterSettings settings, ArbiterOptions options, std::shared_ptr<ArbiterHost> host)
    : key_injector_allowed_(options.key_injector_allowed),
      output_enabled_(options.output_enabled),
      host_(std::move(host)),
      mixer_(std::move(options.feature_mode)),
      devices_(std::move(options.packet_sink), std::move(options.key_sender)),
      settings_(std::make_shared<ArbiterSettings>(restricted(std::move(settings)))) {}

void OutputArbiter::start() {
    const std::optional<Inbox::Shift> shift = inbox_.open();
    if (!shift) return;
    try {
        // The thread shares ownership, so the arbiter outlives it; a shared_ptr must therefore own
        // the arbiter before start() is called.
        ArbiterHost::Join join = host_->start_thread([self = shared_from_this(), shift] { self->run(*shift); });
        const std::scoped_lock lock(mutex_);
        joinable_shift_ = *shift;
        join_.swap(join);  // The old one is the host's, and goes after the lock.
    } catch (...) {
        // Without a thread nobody would serve the inbox, so it must not stay open.
        inbox_.close();
        throw;
    }
}

void OutputArbiter::stop() {
    // The order counts: the inbox closes before the join, since run() goes on as long as it is
    // handed items, and the devices close last, since coming to rest still needs them. A failed
    // join is noted and does not keep the output from being stopped.
    inbox_.close();
    Failures failures;
    failures.attempt([&] { join_thread(); });
    force_stop(failures);
    close_devices(failures);
    failures.rethrow_first();
}

// Unlike stop(), neither joins the thread nor tells the host anything, and drops the failures it
// collects.
void OutputArbiter::abandon() {
    if (!inbox_.seal()) return;
    Failures ignored;
    const std::scoped_lock output(output_mutex_);
    come_to_rest(ignored);
    devices_.close(ignored);
}

bool OutputArbiter::submit(DirectionUpdate update) {
    const Nanoseconds age = prediction_age(update.model_window_source, platform::now());
    // The age is taken first because the update is moved away. An update beyond primary_max_age is
    // not queued; one between the two limits can be queued and still return false, so false does
    // not mean that it was dropped.
    return age <= primary_max_age && inbox_.put(std::move(update)) && age <= primary_resume_max_age;
}

void OutputArbiter::update_settings(ArbiterSettings settings) {
    SettingsPtr next = std::make_shared<ArbiterSettings>(restricted(std::move(settings)));
    const std::scoped_lock lock(mutex_);
    // `next` was declared before the lock and so outlives it: the old settings are let go after
    // the unlock.
    settings_.swap(next);
}

void OutputArbiter::update_runtime_settings(ArbiterSettings settings) {
    Failures failures;
    // One step: an event in between could begin a sprint on the old route.
    std::unique_lock output(output_mutex_);
    // Compared in restricted form, as the current settings are stored; otherwise a keyboard mode
    // that this session forbids would look like a new route.
    const bool rerouted = !restricted(settings).has_route_of(*current_settings());
    // Must come before the new settings are stored, because come_to_rest hands the current ones to
    // the devices.
    if (rerouted) come_to_rest(failures);
    update_settings(std::move(settings));
    output.unlock();

    if (rerouted) tell_pipe_state(failures);
    failures.rethrow_first();
}

void OutputArbiter::update_homepage_position(double position) {
    const std::scoped_lock lock(mutex_);
    // Others may hold the stored settings through current_settings(), so a copy is changed and put
    // in their place. The lock spans both steps, or a concurrent update could be lost.
    auto next = std::make_shared<ArbiterSettings>(*settings_);
    next->speed1_position = normalize_forward_speed1_position(position);
    settings_ = std::move(next);
}

SnapshotPtr OutputArbiter::snapshot() const {
    const std::scoped_lock lock(mutex_);
    return snapshot_;
}

void OutputArbiter::force_stop() {
    Failures failures;
    force_stop(failures);
    failures.rethrow_first();
}

void OutputArbiter::run(Inbox::Shift shift) {
    while (std::optional<Inbox::Item> item = inbox_.take(shift)) serve(shift, std::move(*item));
}

// Whatever fails, the wearer must not be left running: stop the output, and go on serving.
void OutputArbiter::serve(Inbox::Shift shift, Inbox::Item item) {
    Failures failures;
    ArbiterReport report;
    {
        const std::scoped_lock output(output_mutex_);
        if (!inbox_.is_current(shift)) return;  // The final stop may be out already.
        // The failure is answered under the same lock, so no other output gets in between it and
        // the rest.
        if (!failures.attempt([&] { std::visit([&](auto& input) { process(input, report); }, item); })) {
            come_to_rest(failures);
            report.pipe_state = devices_.pipe_state();
        }
    }
    const bool delivered = failures.attempt([&] { host_->deliver(std::move(report)); });
    // Outside the block above, since force_stop takes output_mutex_ itself. Once the shift is over
    // the output is no longer this thread's to stop.
    if (!delivered && inbox_.is_current(shift)) force_stop(failures);
    for (std::exception_ptr& error : failures.take()) host_->report_error(std::move(error));
}

void OutputArbiter::join_thread() {
    std::unique_lock lock(mutex_);
    if (!join_ || inbox_.is_current(joinable_shift_)) return;  // Someone has started it again meanwhile.
    // Copied so that the wait needs no lock: the thread takes mutex_ to read settings and store
    // snapshots, and could not finish while it was held here.
    const ArbiterHost::Join join = join_;
    lock.unlock();
    join(join_limit);
}

void OutputArbiter::force_stop(Failures& failures) {
    {
        const std::scoped_lock output(output_mutex_);
        come_to_rest(failures);
    }
    tell_pipe_state(failures);
}

void OutputArbiter::close_devices(Failures& failures) {
    const std::scoped_lock output(output_mutex_);
    devices_.close(failures);
}

void OutputArbiter::tell_pipe_state(Failures& failures) {
    failures.attempt([&] { host_->deliver({.pipe_state = devices_.pipe_state()}); });
}

void OutputArbiter::process(DirectionUpdate& update, ArbiterReport& report) {
    publish(mixer_.follow(std::move(update), *current_settings(), platform::now()), std::nullopt, report);
}

void OutputArbiter::process(FastWindow& window, ArbiterReport& report) {
    // Moved before the mapping, so that the report carries the context even if the mapping fails.
    report.context = std::move(window.context);
    publish(mixer_.map(window, *current_settings(), platform::now()), window.sample_submitted, report);
}

void OutputArbiter::publish(OutputArbiterSnapshot snapshot, std::optional<Seconds> sample_submitted,
                            ArbiterReport& report) {
    snapshot.slot_overwrites = inbox_.overwrites();
    snapshot.wall_time_before = snapshot.wall_time_after = platform::wall_time();
    note_devices(snapshot);
    // Stored once before sending and again afterwards, so snapshot() shows the new command while
    // the devices are still at work.
    store(snapshot);
    // std::exchange has already put the new mode in place, so last_mode_ is the mode being
    // entered.
    if (std::exchange(last_mode_, snapshot.latency_mode) != snapshot.latency_mode) report.entered_mode = last_mode_;

    // With output disabled the devices are not called, and the publication counts as not
    // succeeded.
    snapshot.publication.succeeded = output_enabled_ && devices_.publish(snapshot);

    snapshot.updated = platform::now();
    snapshot.wall_time_after = platform::wall_time();
    snapshot.publication.output_age = age_if_stamped(snapshot.mapping.source, snapshot.updated);
    // Both count from the clock's epoch: a sample submitted at 12.50 and published at 12.75 gives
    // 0.25.
    if (sample_submitted) snapshot.publication.since_sample = snapshot.updated.time_since_epoch() - *sample_submitted;
    // Noted again, since sending may have changed the state of the devices.
    note_devices(snapshot);
    if (output_enabled_) report.pipe_state = snapshot.pipe;
    report.event = store(std::move(snapshot));
}

// The caller holds output_mutex_. The mixer is reset first because that yields the actions which
// end a sprint in the game.
void OutputArbiter::come_to_rest(Failures& failures) {
    SprintActions undo = mixer_.reset();
    if (!output_enabled_) undo.clear();  // The sprint was never sent, and undoing a toggle would begin one.

    // Starts from the last snapshot, so its other readings survive the stop while event,
    // direction, command and time are replaced.
    OutputArbiterSnapshot stopped = *snapshot();
    stopped.event = OutputEvent::force_stop;
    stopped.model.filtered_direction = standby_label;
    stopped.command = {};
    stopped.updated = platform::now();
    store(std::move(stopped));

    devices_.come_to_rest(undo, *current_settings(), failures);
}

void OutputArbiter::note_devices(OutputArbiterSnapshot& snapshot) const {
    snapshot.pipe = devices_.pipe_state();
    snapshot.keyboard_error = devices_.keyboard_state().last_error;
}

/// The user's settings, as far as this session's options allow them.
ArbiterSettings OutputArbiter::restricted(ArbiterSettings settings) const {
    settings.keyboard_mode = settings.keyboard_mode && key_injector_allowed_;
    settings.thresholds.allow_uncalibrated = !output_enabled_;
    settings.speed1_position = normalize_forward_speed1_position(settings.speed1_position);
    return settings;
}

OutputArbiter::SettingsPtr OutputArbiter::current_settings() const {
    const std::scoped_lock lock(mutex_);
    return settings_;
}

SnapshotPtr OutputArbiter::store(OutputArbiterSnapshot snapshot) {
    // Built before the lock is taken, which leaves only a pointer assignment under it.
    SnapshotPtr stored = std::make_shared<OutputArbiterSnapshot>(std::move(snapshot));
    const std::scoped_lock lock(mutex_);
    snapshot_ = stored;
    return stored;
}

}  // namespace kivrel
