"""The whole realtime path with real models: from the simulated sensors to the driver's block."""

import gc
import multiprocessing
import os
import signal
import subprocess
import sys
from contextlib import contextmanager
from dataclasses import replace
from pathlib import Path

import psutil
import pytest
from app.predict_loop import PUBLIC_INFERENCE_ERRORS

from checkpoints import zero_scale
from helpers import record, wait_until
from session import SessionHost
from simulation.models import HOST, trained_settings
from simulation.sensors import SimulatedSensors

pytestmark = pytest.mark.timeout(600)  # The wait for the driver's block counts too.
LOAD_SECONDS = 120


@contextmanager
def running(driver, **changes):
    """A session whose wearer runs, and has got the game to sprint. Gives the host and the errors."""
    errors = []
    settings = trained_settings(dash_trigger_mapping_enabled=True, sensor_stale_timeout_seconds=60, **changes)
    with (
        SessionHost(settings, lambda worker: errors.append(record(worker.error))) as host,
        SimulatedSensors(host.coordinator.submit_sample, activity="run"),
    ):
        assert host.start_session() and not host.start_session()
        wait_until(lambda: (packet := driver.read()).y > 0 and packet.held, LOAD_SECONDS)
        yield host, errors[0]


def at_rest(packet):
    return (packet.x, packet.y, packet.held) == (0, 0, 0)


def test_a_killed_model_process_brings_the_output_to_rest(qt_application, driver):
    with running(driver) as (host, errors):
        (model_process,) = multiprocessing.active_children()
        model_process.kill()
        assert host.worker.wait(30_000)
        assert errors == [PUBLIC_INFERENCE_ERRORS["runtime"]]
        assert at_rest(driver.read())


@pytest.mark.filterwarnings("ignore:divide by zero")
@pytest.mark.parametrize("method", ["hard_vote", "probability_average"])
@pytest.mark.parametrize("mode", ["single_worker", "multi_worker"])
def test_a_model_that_gives_no_number_ends_the_session_at_rest(qt_application, driver, tmp_path, mode, method):
    errors, moved_forward = [], []
    settings = trained_settings(
        voting_checkpoint_2=str(zero_scale(tmp_path / "zero.pt")), voting_execution_mode=mode, voting_method=method
    )
    with (
        SessionHost(settings, lambda worker: errors.append(record(worker.error))) as host,
        SimulatedSensors(host.coordinator.submit_sample, activity="back"),
    ):
        assert host.start_session()

        def ended():
            moved_forward.append(driver.read().y > 0)
            return moved_forward[-1] or host.worker.isFinished()

        wait_until(ended, LOAD_SECONDS)
        assert (errors, any(moved_forward)) == ([[PUBLIC_INFERENCE_ERRORS["runtime"]]], False)
        assert at_rest(driver.read())


def test_live_settings_that_change_the_route_release_the_sprint_button(qt_application, driver):
    with running(driver, voting_enabled=False) as (host, _):
        # Once the keyboard has the output, no later packet would release the button.
        assert host.worker.update_live_mapping_settings(replace(host.settings, key_injector_enabled=True))
        wait_until(lambda: at_rest(driver.read()))


def test_fifty_sessions_leave_nothing(qt_application, driver):
    def resources():
        gc.collect()
        process = psutil.Process()
        blocks = [line for line in Path("/proc/self/maps").read_text().splitlines() if "/dev/shm/" in line]
        return process.num_threads(), process.num_fds(), len(process.children()), len(blocks)

    def session(mode):
        loaded.clear()
        host.settings = replace(host.settings, voting_execution_mode=mode)
        assert host.start_session()
        wait_until(lambda: loaded, LOAD_SECONDS)
        sequence = driver.read().sequence
        wait_until(lambda: driver.read().sequence != sequence)
        host.stop_session()
        assert at_rest(driver.read())

    loaded = []
    with (
        SessionHost(trained_settings(), lambda worker: worker.loaded.connect(loaded.append)) as host,
        SimulatedSensors(host.coordinator.submit_sample, activity="forward"),
    ):
        for mode in ("single_worker", "multi_worker"):  # The libraries start some threads and a process for good.
            session(mode)
        before = resources()
        for number in range(50):  # A model process takes seconds to import PyTorch.
            session("multi_worker" if number % 25 == 0 else "single_worker")
        wait_until(lambda: all(now <= then for now, then in zip(resources(), before, strict=True)))


def test_the_demo_comes_to_rest_when_interrupted(driver):
    with subprocess.Popen(
        [sys.executable, HOST / "main.py"],
        env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)},
        stdout=subprocess.DEVNULL,
        start_new_session=True,
    ) as demo:
        wait_until(lambda: driver.read().y > 0, LOAD_SECONDS)
        os.killpg(demo.pid, signal.SIGINT)
    assert demo.returncode == 130
    assert at_rest(driver.read())
