"""The whole realtime path with real models: from the simulated sensors to the driver's block."""

import gc
import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from contextlib import contextmanager
from dataclasses import replace
from pathlib import Path

import psutil
import pytest
from app.predict_loop import PUBLIC_INFERENCE_ERRORS

from checkpoints import zero_scale
from helpers import has_ended, record, run_python_to_its_end, wait_until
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


EXITING_HOST = """
    import sys
    ending, order, stuck, mode, key_log, stuck_roots = sys.argv[1:]
    if order == "binding first":
        import PySide6.QtCore
    from app.output_referee import DirectionUpdate, RealtimeOutputArbiter
    import dataclasses, multiprocessing, threading, time
    from types import SimpleNamespace as Record
    from PySide6.QtCore import QCoreApplication, QThread, Qt
    from app.predict_loop import InferenceWorker
    from runtime_common.runtime import RealtimePredictor
    from session import SessionHost
    from simulation.driver import Driver
    from simulation.models import trained_settings
    from simulation.sensors import SimulatedSensors

    application = QCoreApplication([])
    settings = trained_settings(voting_execution_mode=mode, dash_trigger_mapping_enabled=True,
                                sensor_stale_timeout_seconds=60)
    host = SessionHost(settings)
    SimulatedSensors(host.coordinator.submit_sample, activity="run").__enter__()
    host.start_session()

    # Stuck workers: each in a model load that never returns, or in a prediction that never does.
    entered, hang = threading.Semaphore(0), threading.Event()
    predict = RealtimePredictor.predict_feature_window
    def hanging(*arguments):
        if hang.is_set():
            entered.release()
            threading.Event().wait()
        return predict(*arguments)
    RealtimePredictor.predict_feature_window = hanging
    kind, count = stuck.split()
    roots = stuck_roots.split(",")[: int(count)] if kind == "loading" else []
    workers = [host.worker] if kind == "predicting" and count != "0" else []
    for root in roots if kind == "loading" else range(int(count) - len(workers)):
        worker = InferenceWorker()
        fields = dict.fromkeys(["tcn_root", "cnn1d_root", "tcn_attention_root"], root) if kind == "loading" else {}
        worker.configure(dataclasses.replace(settings, voting_enabled=False, **fields), settings.checkpoint_path,
                         "raw_imu")
        host.coordinator.inference_point.connect(worker.submit_inference_point, Qt.DirectConnection)
        host.coordinator.fast_mapping_window.connect(worker.submit_fast_mapping_window, Qt.DirectConnection)
        worker.start()
        workers.append(worker)

    keys = RealtimeOutputArbiter(dataclasses.replace(settings, key_injector_enabled=True), "raw_imu", True, True)
    points = [Record(point=(0.125 * (n % 2), *[0.0] * 8) * 2, metadata={}) for n in range(8)]

    def feed():  # As a host's thread that nobody stops.
        while True:
            keys.submit_direction_update(DirectionUpdate("前进", "前进", 0.9, time.monotonic_ns(), 0, 3, 7))
            keys.submit_fast_mapping_window(Record(paired_batches=[Record(points=points)] * 6,
                                                   latest_source_arrival_ns=time.monotonic_ns()))
            time.sleep(0.01)

    keys.start()
    threading.Thread(target=feed, daemon=True).start()
    driver, deadline = Driver(), time.monotonic() + 120
    while not ((packet := driver.read()).y > 0 and packet.held and "down 87" in open(key_log).read()):
        assert time.monotonic() < deadline, "the output never moved"
        time.sleep(0.01)
    if kind == "predicting":
        hang.set()
    for _ in range(int(count)):
        assert entered.acquire(timeout=120), "a worker never got stuck"
    print(*[child.pid for child in multiprocessing.active_children()], flush=True)
    if ending == "stopped first":
        host.close()
        keys.stop()
    print(time.monotonic(), flush=True)
    if ending == "sys.exit":
        sys.exit(3)
    if ending == "exception":
        raise RuntimeError("the host's own")
    if ending == "interrupt":
        raise KeyboardInterrupt
    if ending == "sys.exit on the coordinator's thread":
        host.coordinator.inference_point.connect(lambda _: sys.exit(3), Qt.DirectConnection)
        application.exec()
"""


def held_keys(log):
    held = set()
    for action, key, *_ in map(str.split, log.read_text().splitlines()):
        (held.add if action == "down" else held.discard)(key)
    return held


@contextmanager
def last_output(driver, key_log):
    """Watches the block and the keys from a thread of its own, and gives a list that ends with the last
    `time.monotonic()` at which the stick moved, a button was held or a key was down."""
    seen, done = [0.0], threading.Event()

    def watch():
        while not done.is_set():
            if not at_rest(driver.read()) or held_keys(key_log):
                seen[-1] = time.monotonic()
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        yield seen
    finally:
        done.set()
        watcher.join()


@pytest.fixture
def stuck_roots(tmp_path):
    """Two runtime packages that never finish loading: each tells the host that it has begun, and sleeps."""
    roots = [tmp_path / name for name in ("first", "second")]
    for root in roots:
        root.mkdir()
        (root / "__init__.py").write_text("import __main__, time\n__main__.entered.release()\ntime.sleep(600)\n")
    return ",".join(map(str, roots))


ENDINGS = {
    "end": (0, []),
    "sys.exit": (3, []),
    "exception": (1, ["RuntimeError: the host's own"]),
    "interrupt": (-signal.SIGINT, ["KeyboardInterrupt"]),
}


def exit_notice(ending, stuck):
    """The line on standard error of an exit that ends the process at the bound, or None if every thread ends."""
    kind, count = stuck.split()
    threads = ["InferenceWorker"] * int(count) if kind != "none" else []
    # It runs the exit itself, so nothing can wait for it.
    exiting = "RealtimeInputCoordinator" if ending == "sys.exit on the coordinator's thread" else None
    if not threads and not exiting:
        return None
    return notice_line(threads, ENDINGS.get(ending, ENDINGS["sys.exit"])[0], exiting=exiting)


def notice_line(threads, code, interrupted=False, exiting=None):
    """That line, for the threads not seen to end and the exit code; `interrupted` if an interrupt cut the wait;
    `exiting` the thread that runs the exit itself."""
    names = ", ".join(threads)
    reasons = (
        [
            f"the wait for {names} to stop was interrupted"
            if interrupted
            else f"{names} still ran 2 s after being asked to stop"
        ]
        if threads
        else []
    )
    if exiting:
        reasons.append(f"the process exits from the thread of {exiting}, which cannot end before the exit does")
    why = ", and ".join(reasons)
    end = "as interrupted" if code == -signal.SIGINT else f"with exit code {code}"
    return (
        f"Kivrel: {why}, so the process ends here {end}: "
        "the host's atexit functions do not run, and files it left open are not flushed."
    )


@pytest.mark.parametrize(
    ("ending", "order", "stuck", "mode"),
    [
        *[
            (ending, "referee first", "none 0", mode)
            for ending in ("end", "sys.exit", "exception")
            for mode in ("single_worker", "multi_worker")
        ],
        ("interrupt", "binding first", "loading 1", "single_worker"),
        ("stopped first", "referee first", "none 0", "multi_worker"),
        ("end", "binding first", "loading 1", "multi_worker"),
        ("sys.exit", "referee first", "loading 1", "single_worker"),
        ("exception", "referee first", "loading 2", "multi_worker"),
        ("sys.exit", "binding first", "predicting 1", "single_worker"),
        ("end", "referee first", "predicting 2", "single_worker"),
        ("sys.exit on the coordinator's thread", "referee first", "none 0", "multi_worker"),
        ("sys.exit on the coordinator's thread", "binding first", "loading 2", "single_worker"),
    ],
)
def test_a_host_that_exits_while_everything_runs_leaves_the_output_at_rest(
    driver, key_log, stuck_roots, ending, order, stuck, mode
):
    """Each stuck worker is in a model load or a prediction that never returns. The exit ends all the same, soon,
    with the host's own exit code, and it brings the output to rest before it waits for anything, whatever the host
    imported first. An exit that cannot wait for a thread says so on standard error, naming it."""
    with last_output(driver, key_log) as moved:
        ended = run_python_to_its_end(EXITING_HOST, ending, order, stuck, mode, key_log, stuck_roots, timeout=300)
    code, complaints = ENDINGS.get(ending, (ENDINGS["sys.exit"] if "sys.exit" in ending else ENDINGS["end"]))
    said = [*complaints, *filter(None, [exit_notice(ending, stuck)])]
    assert (ended.returncode, ended.stderr.splitlines()[-(len(said) or 1) :]) == (code, said), ended.stderr
    *model_processes, exit_began = ended.stdout.split()
    assert ended.ended_at - float(exit_began) < 3.0
    assert moved[-1] - float(exit_began) < 0.5
    assert len(model_processes) == (mode == "multi_worker")
    assert at_rest(driver.read())
    assert held_keys(key_log) == set()
    wait_until(lambda: all(map(has_ended, map(int, model_processes))))


def test_a_host_that_exits_while_a_model_loads_for_ever_exits_all_the_same(tmp_path):
    (tmp_path / "__init__.py").write_text("import time; time.sleep(600)")
    script = """
        import sys, time
        from session import SessionHost
        from simulation.models import trained_settings

        roots = dict.fromkeys(["tcn_root", "cnn1d_root", "tcn_attention_root"], sys.argv[1])
        host = SessionHost(trained_settings(voting_enabled=False, **roots))
        host.start_session()
        while not host.worker.isRunning():
            time.sleep(0.01)
    """
    ended = run_python_to_its_end(script, tmp_path)
    assert (ended.returncode, ended.stderr) == (0, exit_notice("end", "loading 1") + "\n")


HOLDING_STREAMS = """
    import os, threading, time

    def fill(descriptor):  # Until the next write to it waits for a reader, who comes only once the process ended.
        os.set_blocking(descriptor, False)
        try:
            while os.write(descriptor, b"x" * 65536):
                pass
        except BlockingIOError:
            pass
        os.set_blocking(descriptor, True)

    def blocked_writing(write, *arguments):
        thread = threading.Thread(target=write, args=arguments, daemon=True)
        thread.start()
        path = f"/proc/self/task/{thread.native_id}/wchan"
        while not open(path).read().endswith("pipe_write"):
            time.sleep(0.001)
"""
"""What the host scripts use to hold their streams: `fill` a pipe, or leave a thread `blocked_writing` to one."""


EXITING_BESIDE_A_LOAD = """
    import ctypes, os, signal, sys, threading, time
    ending, stuck, streams, library, root, exit_began, kept_file, record = sys.argv[1:]
    from session import SessionHost
    from simulation.models import trained_settings

    kept = open(kept_file, "w")  # Left open and unwritten: an ordinary exit writes it out, as plain Python does.
    kept.write(record)
    entered = threading.Semaphore(0)
    roots = dict.fromkeys(["tcn_root", "cnn1d_root", "tcn_attention_root"], root)
    host = SessionHost(trained_settings(voting_enabled=False, **roots))  # Its coordinator runs.
    if stuck == "load":
        host.start_session()
        assert entered.acquire(timeout=120), "the model load never began"
    if library != "none":
        ctypes.CDLL(library).start_stuck_thread()


    libc = ctypes.CDLL(None)
    c_stream = lambda name: ctypes.c_void_p.in_dll(libc, name)
    if streams != "as they were":
        fill(1 if streams == "stdout held by a C thread" else 2)
    if streams == "stderr held by a Python and a C thread":
        blocked_writing(lambda: (sys.stderr.write("p" * 100_000), sys.stderr.flush()))
        blocked_writing(libc.fwrite, b"c" * 100_000, 1, 100_000, c_stream("stderr"))
    if streams == "stdout held by a C thread":
        blocked_writing(libc.fwrite, b"c" * 100_000, 1, 100_000, c_stream("stdout"))
    if "then" in ending:  # The player presses Ctrl+C once more, a second into the wait.
        threading.Thread(target=lambda: (time.sleep(1), os.kill(os.getpid(), signal.SIGINT)), daemon=True).start()
    with open(exit_began, "w") as began:
        began.write(str(time.monotonic()))
    if ending.startswith("sys.exit"):
        sys.exit(3)
    if ending.startswith("exception"):
        raise RuntimeError("the host's own")
    if ending.startswith("interrupt"):
        raise KeyboardInterrupt
"""
KEPT_RECORD = "the host's own record, which it never flushed\n" * 9


@pytest.mark.parametrize(
    ("ending", "stuck", "streams", "library"),
    [
        ("sys.exit", "nothing", "as they were", False),
        ("exception", "nothing", "as they were", False),
        ("interrupt, then another", "load", "as they were", False),
        ("interrupt, then another", "load", "as they were", True),
        ("sys.exit, then an interrupt", "load", "as they were", True),
        ("sys.exit", "load", "stderr full", False),
        ("sys.exit", "load", "stderr held by a Python and a C thread", False),
        ("end", "load", "stdout held by a C thread", True),
    ],
)
def test_an_exit_beside_a_load_ends_at_the_bound_however_the_host_interrupts_it_or_holds_its_streams(
    tmp_path, stuck_roots, ending, stuck, streams, library
):
    """The stuck thread is a worker in a model load that never returns. A second interrupt cuts the wait for it
    short, and it has then not been seen to end; a stream that cannot be written without waiting, or that another
    thread holds, loses what it would have written; a library whose clean-up waits for its own stuck thread never
    runs that clean-up. The process ends within the bound all the same, with the ending it had before the second
    interrupt. With nothing stuck, the exit is Python's own, and the host's unclosed file is written out."""
    from probe import STUCK_LIBRARY

    root = stuck_roots.split(",")[0]
    exit_began, kept_file = tmp_path / "exit began", tmp_path / "kept"
    library = STUCK_LIBRARY if library else "none"
    arguments = (ending, stuck, streams, library, root, exit_began, kept_file, KEPT_RECORD)
    ended = run_python_to_its_end(HOLDING_STREAMS + EXITING_BESIDE_A_LOAD, *arguments, pipes=True)
    assert ended.ended_at - float(exit_began.read_text()) < 3.0
    code = {"interrupt": -signal.SIGINT, "sys.exit": 3, "exception": 1, "end": 0}[ending.split(",")[0]]
    assert ended.returncode == code, ended.stderr[-2000:]
    if stuck == "nothing":
        assert kept_file.read_text() == KEPT_RECORD
        assert "Kivrel:" not in ended.stderr
    elif streams.startswith("stderr"):  # The line is given up, not waited for.
        assert ended.stderr.endswith("x" * 1000) and "Kivrel:" not in ended.stderr
    else:
        notice = notice_line(["InferenceWorker"], code, interrupted="then" in ending)
        assert ended.stderr.splitlines()[-1] == notice, ended.stderr[-2000:]


ENDING_WITH_THE_OUTPUTS_PUSHED = """
    import ctypes, dataclasses, os, signal, sys, threading, time
    case, root, exit_began, kept_file, record = sys.argv[1:]
    from app.output_referee import DirectionUpdate, RealtimeOutputArbiter
    from types import SimpleNamespace as Record
    from app.predict_loop import InferenceWorker
    from session import SessionHost
    from simulation.driver import Driver
    from simulation.models import trained_settings
    if case.startswith("executor"):  # The host's own, imported after the modules: its exit function runs first.
        from concurrent.futures import ThreadPoolExecutor

    kept = open(kept_file, "w")  # Left open and unwritten: an ordinary exit writes it out, as plain Python does.
    kept.write(record)
    entered = threading.Semaphore(0)
    settings = trained_settings(voting_enabled=False, dash_trigger_mapping_enabled=True,
                                **dict.fromkeys(["tcn_root", "cnn1d_root", "tcn_attention_root"], root))
    host = SessionHost(settings)
    if "held" not in case:
        host.start_session()  # A model load that never returns.
        assert entered.acquire(timeout=120), "the model load never began"
    class Recorder:  # The host's, which keeps its file.
        def __init__(self, file):
            self.file = file
        def record(self, *event):
            pass
    recorder = Recorder(kept) if case == "held by an arbiter's callback" else None
    stick = RealtimeOutputArbiter(settings, "raw_imu", True, True, recorder and recorder.record)
    keys = RealtimeOutputArbiter(dataclasses.replace(settings, key_injector_enabled=True), "raw_imu", True, True)
    recorder = None
    points = [Record(point=(0.125 * (n % 2), *[0.0] * 8) * 2, metadata={}) for n in range(8)]
    pushing = threading.Event()

    def push():  # As a host's thread that nobody stops.
        while pushing.is_set():
            for arbiter in (stick, keys):
                arbiter.submit_direction_update(DirectionUpdate("前进", "前进", 0.9, time.monotonic_ns(), 0, 3, 7))
                arbiter.submit_fast_mapping_window(Record(paired_batches=[Record(points=points)] * 6,
                                                          latest_source_arrival_ns=time.monotonic_ns()))
            time.sleep(0.01)

    stick.start()
    keys.start()
    pushing.set()
    pusher = threading.Thread(target=push, daemon=True)
    pusher.start()
    driver, deadline, key_log = Driver(), time.monotonic() + 120, os.environ["KIVREL_KEY_LOG"]
    while not ((packet := driver.read()).y > 0 and packet.held and "down 87" in open(key_log).read()):
        assert time.monotonic() < deadline, "the output never moved"
        time.sleep(0.01)

    libc = ctypes.CDLL(None)
    def later(seconds, act):
        threading.Thread(target=lambda: (time.sleep(seconds), act()), daemon=True).start()

    if case.startswith("executor"):
        pool = ThreadPoolExecutor(1)
        pool.submit(threading.Event().wait if "endless" in case else time.sleep, *([] if "endless" in case else [4]))
        if "interrupt" in case:  # The player presses Ctrl+C once more, a second into the host's wait.
            later(1, lambda: os.kill(os.getpid(), signal.SIGINT))
    if case == "stdout a stopped pipe":
        fill(1)
        sys.stdout.write("the host's last words")
    if case == "stdout held by a C thread":
        fill(1)
        blocked_writing(libc.fwrite, b"c" * 100_000, 1, 100_000, ctypes.c_void_p.in_dll(libc, "stdout"))
    if case.startswith("a thread holding the GIL"):  # From 1.5 s into the wait, in a C call that keeps it.
        seconds = 5 if "5 s" in case else 600
        later(1.5, lambda: ctypes.PyDLL(None).sleep(seconds))
    if case.startswith("held by"):
        if case == "held by the coordinator":
            host.coordinator.kept = kept
        if case == "held by a worker":
            worker = InferenceWorker()
            worker.kept = kept
        pushing.clear()
        pusher.join()  # Its frame would keep the host's globals, and with them everything, from being finalised.
        host.close()
        stick.stop()
        keys.stop()
    if case == "a SystemExit(5) that a _thread thread ignores":
        import _thread
        left = threading.Event()
        def leave():
            try:
                sys.exit(5)
            finally:
                left.set()
        _thread.start_new_thread(leave, ())
        left.wait()
        time.sleep(0.05)  # For the exception to leave the thread's frame.
    if case == "a SystemExit(5) that a finaliser ignores":
        class Finalised:
            def __del__(self):
                sys.exit(5)
        Finalised()
    kept = None
    if case.startswith("Ctrl+C"):  # Timed by the kernel, as a key press is.
        signal.signal(signal.SIGALRM, signal.default_int_handler)
    with open(exit_began, "w") as began:
        began.write(str(time.monotonic()))
    if case.startswith("Ctrl+C"):
        signal.setitimer(signal.ITIMER_REAL, float(case.split()[1]) / 1000)
    if case == "stdout a stopped pipe":
        raise RuntimeError("the host's own")
    if not case.startswith("a SystemExit(5)"):  # Else the program's code just ends.
        sys.exit(0 if case.startswith("held by") else 3)
"""


def end_with_the_outputs_pushed(driver, key_log, root, tmp_path, case, hang_after=8.0):
    """Runs the host to its end, or kills it `hang_after` seconds into a hang. One row of the table of endings: the
    exit code (None if it hung), the seconds to the end and until the outputs were last seen moving, whether they rest
    at the end, the bytes of the host's file, and what the process wrote last on standard error."""
    exit_began, kept_file = tmp_path / "exit began", tmp_path / "kept"
    command = [
        sys.executable,
        "-c",
        textwrap.dedent(HOLDING_STREAMS + ENDING_WITH_THE_OUTPUTS_PUSHED),
        case,
        root,
        exit_began,
        kept_file,
        KEPT_RECORD,
    ]
    environment = os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)}
    environment.pop("PYTHONUNBUFFERED", None)  # Its stdout holds text that it has not written yet.
    with (
        last_output(driver, key_log) as moved,
        subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process,
    ):
        wait_until(lambda: exit_began.exists() and exit_began.read_text() or process.poll() is not None, 300)
        assert exit_began.exists(), process.stderr.read().decode(errors="replace")[-3000:]
        began = exit_began.read_text()
        try:
            process.wait(float(began) + hang_after - time.monotonic())
            code = process.returncode
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code = None
        ended_at = time.monotonic()
        stderr = process.stderr.read().decode(errors="replace")
    return {
        "code": code,
        "ended": round(ended_at - float(began), 2),
        "moved": round(moved[-1] - float(began), 3),
        "rest": at_rest(driver.read()) and not held_keys(key_log),
        "kept": len(kept_file.read_bytes()),
        "said": stderr.strip().splitlines()[-1:],
    }


@pytest.mark.parametrize(
    ("case", "code", "ends_within"),
    [
        ("executor, a 4 s task", 3, 2.5),
        ("executor, an endless task", 3, 2.5),
        ("executor, a 4 s task, then an interrupt", 3, 2.5),
        ("stdout a stopped pipe", 1, 2.5),
        ("stdout held by a C thread", None, None),  # Python's own flush waits for ever, as it does without the modules.
        *[(f"Ctrl+C {ms} ms into the ending", None, 2.5) for ms in (0.05, 0.1, 0.15, 0.3, 1, 5, 20)],
        ("a thread holding the GIL for 5 s", 3, 2.5),
        ("a thread holding the GIL for ever", 3, 2.5),
        ("a SystemExit(5) that a _thread thread ignores", 0, 2.5),
        ("a SystemExit(5) that a finaliser ignores", 0, 2.5),
        ("held by the coordinator", 0, 2.0),
        ("held by a worker", 0, 2.0),
        ("held by an arbiter's callback", 0, 2.0),
    ],
)
def test_every_ending_rests_the_outputs_first_and_lets_go_of_what_it_holds(
    driver, key_log, stuck_roots, tmp_path, case, code, ends_within
):
    """The outputs come to rest as the program's code ends, before the host's exit functions and Python's flushes
    run, whatever the host imported after the modules or holds, and however it interrupts them. With a worker stuck
    in its model load, the process then ends at the bound, even past a thread that holds the GIL; with everything
    stopped by the host, Python's own exit writes out the host's file, which it reaches only through the modules'
    objects."""
    row = end_with_the_outputs_pushed(driver, key_log, stuck_roots.split(",")[0], tmp_path, case)
    assert row["rest"] and row["moved"] < 0.05, row
    if ends_within is None:
        return
    assert row["ended"] < ends_within, row
    if code is not None:
        assert row["code"] == code, row
    else:  # The interrupt may come before the exit or later, which keeps the exit's code.
        assert row["code"] in (3, -signal.SIGINT), row
    if case.startswith("held by"):
        assert row["kept"] == len(KEPT_RECORD), row
