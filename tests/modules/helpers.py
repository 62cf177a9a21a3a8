"""What tests of several modules share."""

import os
import subprocess
import sys
import tempfile
import textwrap
import time
from contextlib import suppress

import psutil
from PySide6.QtCore import QCoreApplication, Qt


def deep_folder(base, room):
    """A folder below `base` (not made) whose path leaves `room` bytes of the 4096 that Linux holds in one path."""
    folder = base
    while len(bytes(folder)) + 201 < 4096 - room:
        folder /= "d" * 200
    return folder / ("d" * (4096 - room - len(bytes(folder)) - 1))


def wait_until(condition, timeout=20.0):
    """Delivers queued signals until `condition()` is true, and returns its value."""
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        assert time.monotonic() < deadline, "the condition never came true"
        QCoreApplication.processEvents()
        time.sleep(0.001)
    return result


def record(signal):
    """A list that gains the signal's argument, or the tuple of its arguments, as it is emitted."""
    emitted = []
    signal.connect(lambda *values: emitted.append(values[0] if len(values) == 1 else values), Qt.DirectConnection)
    return emitted


def has_ended(pid):
    """Whether the process is gone, or only waits for its parent to reap it."""
    with suppress(psutil.NoSuchProcess):
        return psutil.Process(pid).status() == psutil.STATUS_ZOMBIE
    return True


def run_python(script, *arguments, timeout=60):
    """Runs a script in a fresh interpreter that sees the modules; it must exit cleanly. Returns what it printed."""
    result = run_python_to_its_end(script, *arguments, timeout=timeout)
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout


def run_python_to_its_end(script, *arguments, timeout=60, pipes=False):
    """The same, however it ends: its exit code, what it printed and logged, and `ended_at`, the `time.monotonic()`
    at which the process itself ended (its children may hold its output open for longer). With `pipes`, it writes
    to pipes that are read only once it has ended, and that it can fill."""
    with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
        command = [sys.executable, "-c", textwrap.dedent(script), *map(str, arguments)]
        environment = os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)}
        outputs = (subprocess.PIPE, subprocess.PIPE) if pipes else (stdout, stderr)
        with subprocess.Popen(command, env=environment, stdout=outputs[0], stderr=outputs[1], text=True) as process:
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                raise
            ended_at = time.monotonic()
            written = (process.stdout.read(), process.stderr.read()) if pipes else map(read_from_start, outputs)
        ended = subprocess.CompletedProcess(command, process.returncode, *written)
        ended.ended_at = ended_at
        return ended


def read_from_start(file):
    file.seek(0)
    return file.read()
