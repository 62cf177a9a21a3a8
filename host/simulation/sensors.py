"""Two reader threads that deliver a burst every 40 ms, give or take, as the real transport does."""

import itertools
import random
import threading
import time
from collections.abc import Callable

from app.sensor_protocol import SIDES, SensorSample
from simulation.gait import GAITS, measure

BURST_SECONDS = 0.040
JITTER_SECONDS = 0.006


class SimulatedSensors:
    """Runs while used as a context manager. Set `activity` to a key of GAITS at any time."""

    def __init__(self, submit: Callable[[str, SensorSample], None], rate_hz: int = 100, activity: str = "stand"):
        self.activity = activity
        self._submit = submit
        self._rate_hz = rate_hz
        self._stopped = threading.Event()
        self._readers: list[threading.Thread] = []

    def __enter__(self):
        self._stopped.clear()
        start = time.monotonic()
        self._readers = [threading.Thread(target=self._read, args=(side, start), daemon=True) for side in SIDES]
        for reader in self._readers:
            reader.start()
        return self

    def __exit__(self, *_):
        self._stopped.set()
        for reader in self._readers:
            reader.join()

    def _read(self, side: str, start: float) -> None:
        noise = random.Random(side)
        size = round(self._rate_hz * BURST_SECONDS)
        for burst in itertools.count():
            due = start + (burst + 1) * BURST_SECONDS + noise.uniform(0.0, JITTER_SECONDS)
            if self._stopped.wait(due - time.monotonic()):
                return
            arrival = time.monotonic_ns()
            for index in range(burst * size + 1, (burst + 1) * size + 1):
                seconds = index / self._rate_hz
                values = measure(GAITS[self.activity], side, seconds, noise)
                self._submit(side, SensorSample(values, arrival, index, seconds, size, burst))
