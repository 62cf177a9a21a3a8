"""One checkpoint of each family, trained on the simulated gait the first time that it is asked for."""

import hashlib
import importlib
import itertools
import os
import random
from pathlib import Path

import numpy as np
import torch

from app.app_config import AppSettings
from app.sensor_protocol import SIDES
from runtime_common.checkpoint import ARCHITECTURES
from runtime_common.realtime_features import FEATURE_NAMES, extract_realtime_point_features, prepare_realtime_point
from simulation.gait import GAITS, measure

HOST = Path(__file__).resolve().parents[1]
CACHE = HOST.parent / "build" / "models"
LABELS = {"stand": "待机", "forward": "前进", "run": "前进", "back": "后退", "left": "左移", "right": "右移"}
LABEL_MAP = {label: index for index, label in enumerate(dict.fromkeys(LABELS.values()))}
POINT_SECONDS = 0.005
WINDOW_SIZE = 48
WINDOW_STRIDE = 8
TRAINING_STEPS = 150


def gait_points(activities, seed: int = 0) -> list[np.ndarray]:
    """One point for each key of GAITS in `activities`, on the 200 Hz grid."""
    noise = random.Random(seed)
    return [
        np.float32([value for side in SIDES for value in measure(GAITS[activity], side, tick * POINT_SECONDS, noise)])
        for tick, activity in enumerate(activities)
    ]


def trained_checkpoints() -> dict[str, Path]:
    """The checkpoint file of each family."""
    sources = [Path(__file__), HOST / "simulation/gait.py", *sorted(HOST.glob("*runtime*/*.py"))]
    folder = CACHE / hashlib.sha256(b"".join(path.read_bytes() for path in sources)).hexdigest()[:12]
    checkpoints = {family: folder / f"{family}.pt" for family in ARCHITECTURES}
    if not all(path.exists() for path in checkpoints.values()):
        folder.mkdir(parents=True, exist_ok=True)
        rows, classes = _training_walk()
        for family, path in checkpoints.items():
            draft = path.with_suffix(f".{os.getpid()}")  # Another process may be training as well.
            torch.save(_train(family, rows, classes), draft)
            draft.replace(path)
    return checkpoints


def trained_settings(**changes) -> AppSettings:
    """Settings under which the three models vote."""
    fields = ("checkpoint_path", "voting_checkpoint_2", "voting_checkpoint_3")
    paths = dict(zip(fields, map(str, trained_checkpoints().values()), strict=True))
    return AppSettings(**paths | {"voting_enabled": True} | changes)


def _training_walk() -> tuple[torch.Tensor, torch.Tensor]:
    """The feature rows and classes of a walk with every change from one gait to another."""
    activities = [activity for pair in itertools.permutations(GAITS, 2) for activity in pair for _ in range(90)]
    points = [prepare_realtime_point(point, False)[0] for point in gait_points(activities)]
    rows = [extract_realtime_point_features(*pair, "raw_imu") for pair in itertools.pairwise(points)]
    return torch.from_numpy(np.array(rows)), torch.tensor([LABEL_MAP[LABELS[activity]] for activity in activities[1:]])


def _train(family: str, rows: torch.Tensor, classes: torch.Tensor) -> dict:
    mean, std = rows.mean(0), rows.std(0)
    windows = ((rows - mean) / std).unfold(0, WINDOW_SIZE - 1, 1)
    targets = classes[WINDOW_SIZE - 2 :]
    threads = torch.get_num_threads()
    torch.set_num_threads(1)  # Networks this small only lose by more.
    torch.manual_seed(0)
    model = importlib.import_module(f"{family}_runtime.model").Network(len(FEATURE_NAMES), len(LABEL_MAP))
    optimizer = torch.optim.Adam(model.parameters(), lr=0.01)
    for batch in torch.randint(len(windows), (TRAINING_STEPS, 64)):
        inputs = windows[batch] + 0.2 * torch.randn_like(windows[batch])
        optimizer.zero_grad()
        torch.nn.functional.cross_entropy(model(inputs), targets[batch]).backward()
        optimizer.step()
    torch.set_num_threads(threads)
    return {
        "model_family": family,
        "model_state_dict": model.state_dict(),
        "feature_input_mode": "raw_imu",
        "feature_names": list(FEATURE_NAMES),
        "feature_version": "yaw_change_v1",
        "feature_mean": mean,
        "feature_std": std,
        "acc_unit": "g",
        "window_size": WINDOW_SIZE,
        "window_stride": WINDOW_STRIDE,
        "label_schema_version": "directions_v1",
        "label_map": LABEL_MAP,
        "num_classes": len(LABEL_MAP),
    }
