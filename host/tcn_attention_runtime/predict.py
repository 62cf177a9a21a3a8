from functools import partial

import torch

from runtime_common.runtime import RealtimePredictor, configure, load

from . import config as C
from .model import Network

__all__ = ["C", "RealtimePredictor", "configure_runtime_from_checkpoint", "load_model", "torch"]

configure_runtime_from_checkpoint = partial(configure, C)
load_model = partial(load, Network)
