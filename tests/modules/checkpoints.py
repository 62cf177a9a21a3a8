"""Checkpoint files for tests: good ones with changes, and bad ones."""

import os

import torch

from simulation.models import trained_checkpoints


def variant(file, family="tcn", *, without=(), **changes):
    """Writes a family's trained checkpoint to `file` with some entries changed, and returns the file."""
    checkpoint = torch.load(trained_checkpoints()[family]) | changes
    torch.save({key: value for key, value in checkpoint.items() if key not in without}, file)
    return file


def zero_scale(file):
    """A checkpoint whose first feature has a scale of zero, so that its model's probabilities are not numbers."""
    scale = torch.load(trained_checkpoints()["tcn"])["feature_std"].clone()
    scale[0] = 0
    return variant(file, feature_std=scale)


class MakesFolder:
    """Code in a checkpoint: whoever unpickles it without restriction makes the folder."""

    def __init__(self, folder):
        self.folder = str(folder)

    def __reduce__(self):
        return os.mkdir, (self.folder,)
