"""Ten minutes of walking through the whole realtime path as the stand-in host runs it, watching what the process holds.

Flat means: the last minute against the first after the warm-up, resident memory within 2 MiB (each minute's median)
and no more file descriptors (on Windows: handles) or threads at their most.
"""

import itertools
import os
import statistics
import threading
import time
from dataclasses import dataclass

import psutil
from PySide6.QtCore import QCoreApplication, Qt

from demos.walk import ROUTE
from figures import Figure
from session import SessionHost
from simulation.driver import Driver
from simulation.models import trained_settings
from simulation.sensors import SimulatedSensors

ON_REQUEST = "it walks for ten minutes"
MINUTES = 10
WARM_UP_MINUTES = 1
LEG_SECONDS = 2.5  # A sample at the end of each.
MEMORY_LIMIT_MIB = 2.0


@dataclass(frozen=True)
class Sample:
    seconds: float
    host_mib: float
    models_mib: float  # The model process, where the models vote.
    handles: int
    threads: int


def take_sample(process: psutil.Process, start: float) -> Sample:
    children = process.children(recursive=True)
    handles = process.num_handles() if os.name == "nt" else process.num_fds()
    return Sample(
        time.monotonic() - start,
        process.memory_info().rss / 2**20,
        sum(child.memory_info().rss for child in children) / 2**20,
        handles,
        process.num_threads(),
    )


def pause(seconds: float) -> None:
    """Lets the queued results in, as the host's event loop would."""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(left, 0.01))
        QCoreApplication.processEvents()


def walk() -> tuple[list[Sample], int, int, list[str]]:
    """The samples, the results received, the packets written and any errors."""
    loaded, errors, results = threading.Event(), [], itertools.count()

    def listen(worker):
        worker.loaded.connect(lambda _: loaded.set(), Qt.ConnectionType.DirectConnection)
        worker.result.connect(lambda _: next(results), Qt.ConnectionType.QueuedConnection)
        worker.error.connect(errors.append, Qt.ConnectionType.QueuedConnection)

    driver, process, samples = Driver(), psutil.Process(), []
    settings = trained_settings(dash_trigger_mapping_enabled=True, accel_joystick_window_size=32)  # As the demo's.
    with SessionHost(settings, listen) as host, SimulatedSensors(host.coordinator.submit_sample) as sensors:
        host.coordinator.error.connect(errors.append, Qt.ConnectionType.QueuedConnection)
        host.start_session()
        if not loaded.wait(120):
            raise TimeoutError("the models did not load")
        first_packet, start = driver.read().sequence, time.monotonic()
        for activity in itertools.cycle(ROUTE):
            sensors.activity = activity
            pause(LEG_SECONDS)
            samples.append(take_sample(process, start))
            if samples[-1].seconds >= MINUTES * 60 or errors:
                break
        packets = (driver.read().sequence - first_packet) // 2  # The sequence is odd while a packet is written.
    return samples, next(results), packets, errors


def minute(samples: list[Sample], number: int) -> list[Sample]:
    """The samples of the minute that ends `number` minutes after the start."""
    return [it for it in samples if (number - 1) * 60 <= it.seconds < number * 60] or samples[-1:]


def figures():
    samples, results, packets, errors = walk()
    if errors:
        raise RuntimeError(f"the walk failed: {errors[0]}")
    first, last = minute(samples, WARM_UP_MINUTES + 1), minute(samples, MINUTES)
    span = f"minute {WARM_UP_MINUTES + 1} against minute {MINUTES}"
    yield Figure(
        f"Soak: {samples[-1].seconds / 60:.0f} minutes walked",
        f"{packets} packets, {results} results",
        "",
        "no error",
        True,
    )
    for name, field in ("host process", "host_mib"), ("model process", "models_mib"):
        medians = [
            statistics.median(getattr(it, field) for it in minute(samples, number)) for number in range(1, MINUTES + 1)
        ]
        yield Figure(
            f"Soak: resident memory of the {name}, each minute's median",
            " ".join(f"{it:.1f}" for it in medians) + " MiB",
        )
        before, after = (statistics.median(getattr(it, field) for it in part) for part in (first, last))
        yield Figure(
            f"Soak: resident memory of the {name}, {span}",
            f"{after - before:+.1f} MiB, to {after:.1f} MiB",
            f"{before:.1f} MiB",
            f"within {MEMORY_LIMIT_MIB:.0f} MiB",
            abs(after - before) <= MEMORY_LIMIT_MIB,
        )
    handles = "open handles" if os.name == "nt" else "open file descriptors"
    for name, field in (handles, "handles"), ("threads", "threads"):
        before, after = (max(getattr(it, field) for it in part) for part in (first, last))
        yield Figure(f"Soak: {name} at most, {span}", f"{after}", f"{before}", "no growth", after <= before)
