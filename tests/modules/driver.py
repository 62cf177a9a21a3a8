"""Test runs share the machine's one motion block."""

import fcntl
from contextlib import contextmanager

from simulation.driver import BLOCK, Driver


@contextmanager
def exclusive_driver():
    """The machine has one block, so test runs take turns at it. Each finds it zeroed."""
    with open(BLOCK.with_suffix(".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        driver = Driver()
        driver.block[:] = bytes(4096)
        yield driver
