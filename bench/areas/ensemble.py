"""What the ensemble adds to the time that its models take."""

import statistics
import time
from contextlib import closing

import numpy as np
import torch
from app.checkpoint_loaders import load_backend_predict
from app.ensemble_predictor import VotingPredictor

from app.app_config import AppSettings
from figures import Figure
from simulation.models import WINDOW_SIZE, gait_points, trained_checkpoints

POINTS = gait_points(["forward"] * 4000)
TARGET_RATIO = 1.3


def bare_passes(checkpoints):
    """A function that runs the three networks on one window, with nothing around them."""
    networks = []
    for checkpoint in checkpoints:
        predict, metadata = load_backend_predict(AppSettings(), checkpoint)
        networks.append(predict.load_model(predict.configure_runtime_from_checkpoint(metadata), device="cpu")[0])
    inputs = torch.from_numpy(np.array(POINTS[: WINDOW_SIZE - 1])).T[None]

    def run():
        with torch.inference_mode():
            for network in networks:
                network(inputs)

    return run


def timed_ms(work, *arguments):
    start = time.perf_counter()
    result = work(*arguments)
    return (time.perf_counter() - start) * 1e3, result


def median_times_ms(predictor, baseline):
    """Of a point with a vote, of the baseline and of any other point. They take turns, so they meet the same load."""
    voting, bare, other = [], [], []
    for point in POINTS:
        elapsed, fused = timed_ms(predictor.add_point, point)
        (voting if fused else other).append(elapsed)
        if predictor.prediction_due_at(predictor.total_points + 4):
            bare.append(timed_ms(baseline)[0])
    return map(statistics.median, (voting, bare, other))


def figures():
    checkpoints = list(trained_checkpoints().values())
    baseline = bare_passes(checkpoints)
    torch.set_num_threads(AppSettings().torch_num_threads)
    for mode, where, has_target in (
        ("single_worker", "in the caller's thread", True),
        ("multi_worker", "in the model process", False),
    ):
        with closing(VotingPredictor(AppSettings(voting_execution_mode=mode), checkpoints)) as predictor:
            voting, bare, other = median_times_ms(predictor, baseline)
        yield Figure(
            f"Ensemble prediction, {mode}, {where}",
            f"{voting:.2f} ms ({voting / bare:.2f} times)",
            f"{bare:.2f} ms, three bare forward passes",
            f"at most {TARGET_RATIO} times" if has_target else "",
            voting <= TARGET_RATIO * bare if has_target else None,
        )
        yield Figure(f"Ensemble point without a prediction, {mode}", f"{other * 1e3:.0f} µs")
