"""From a fast window to the driver's packet."""

from types import SimpleNamespace

from app.output_referee import RealtimeOutputArbiter

from app.app_config import AppSettings
from figures import Figure, best_seconds, run_native


def latency():
    median, p99, bare_median, bare_p99 = run_native("arbiter")
    for name, ours, bare in ("median", median, bare_median), ("p99", p99, bare_p99):
        yield Figure(
            f"Submit to packet, {name}",
            f"{ours:.1f} µs",
            f"{bare:.1f} µs, bare condition-variable hand-off",
            "at most 3 times",
            ours <= 3 * bare,
        )


def copying():
    """What a Python caller pays before the hand-off."""
    point = SimpleNamespace(point=tuple(map(float, range(18))), metadata={f"key{n}": n for n in range(30)})
    window = SimpleNamespace(paired_batches=[SimpleNamespace(points=(point,) * 8)] * 6, latest_source_arrival_ns=1)
    arbiter = RealtimeOutputArbiter(AppSettings(), "raw_imu", key_injector_allowed=False, output_enabled=False)
    arbiter.start()
    seconds = best_seconds(lambda: [arbiter.submit_fast_mapping_window(window) for _ in range(1000)])
    arbiter.stop()
    yield Figure("Submitting 48 points from Python", f"{seconds * 1000:.1f} µs")


def figures():
    yield from latency()
    yield from copying()
