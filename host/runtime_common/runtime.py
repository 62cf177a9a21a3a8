"""Loading a family's network and running it on a stream of points."""

from collections import deque

import numpy as np
import torch

from runtime_common.realtime_features import extract_realtime_point_features, prepare_realtime_point

STANDBY = "待机"


def configure(config, metadata: dict) -> dict:
    """Sets the family's constants to those of one checkpoint, and returns what `load` takes."""
    if metadata["_runtime_model_family"] != config.MODEL_FAMILY:
        raise ValueError(f"not a {config.MODEL_FAMILY} checkpoint")
    config.MODEL_INPUT_FEATURE_VERSION = metadata.get("feature_version", "")
    return dict(metadata)


def load(network_class, checkpoint: dict, device="cpu") -> tuple:
    label_map = checkpoint["label_map"]
    shape = {"num_inputs": len(checkpoint["feature_names"]), "num_classes": len(label_map)}
    model = network_class(**shape)
    model.load_state_dict(checkpoint["model_state_dict"])
    idx_to_label = {index: label for label, index in label_map.items()}
    normalizer = checkpoint["feature_mean"].numpy(), checkpoint["feature_std"].numpy()
    return model.to(device).eval(), shape, label_map, idx_to_label, normalizer, checkpoint


class RealtimePredictor:
    """One model. It is either fed points, or handed whole windows by an ensemble that keeps the rows itself."""

    def __init__(
        self,
        model,
        normalizer,
        idx_to_label,
        *,
        window_size,
        model_window_size,
        stride,
        command_confirm_windows,
        device,
        checkpoint_acc_unit,
    ):
        self.model = model
        self.window_size = window_size
        self.stride = stride
        self.total_points = 0
        self.acc_unit_conversion = {"needed": checkpoint_acc_unit == "mps2", "checkpoint_unit": checkpoint_acc_unit}
        self._mean, self._std = normalizer
        self.point_feature_channels = len(self._mean)
        self._labels = [idx_to_label[index] for index in range(len(idx_to_label))]
        self._device = device
        self._rows = deque(maxlen=model_window_size)
        self._recent_labels = deque(maxlen=command_confirm_windows)
        self._previous = None

    def reset(self) -> None:
        self.total_points = 0
        self._rows.clear()
        self._recent_labels.clear()
        self._previous = None

    def prediction_due_at(self, tick: int) -> bool:
        return tick >= self.window_size and (tick - self.window_size) % self.stride == 0

    def add_point(self, point, allow_prediction: bool = True) -> dict | None:
        current, converted = prepare_realtime_point(point, self.acc_unit_conversion["needed"])
        self.total_points += 1
        if self._previous is not None:
            self._rows.append(extract_realtime_point_features(self._previous, current, "raw_imu"))
        self._previous = current
        if not (allow_prediction and self.prediction_due_at(self.total_points)):
            return None
        return self.predict_feature_window(np.array(self._rows), self.total_points, converted * self.total_points)

    def predict_feature_window(self, window: np.ndarray, tick: int, conversion_count: int) -> dict:
        inputs = torch.from_numpy((window - self._mean) / self._std).T[None].to(self._device)
        with torch.inference_mode():
            probabilities = dict(zip(self._labels, self.model(inputs)[0].softmax(0).tolist(), strict=True))
        label = max(probabilities, key=probabilities.get)
        self._recent_labels.append(label)
        confirmed = label != STANDBY and self._recent_labels.count(label) == self._recent_labels.maxlen
        return {
            "label": label,
            "confidence": probabilities[label],
            "probabilities": probabilities,
            "motion_command": confirmed,
            "motion_label": label if confirmed else None,
            "tick": tick,
            "acc_unit_conversions": conversion_count,
        }
