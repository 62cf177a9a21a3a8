"""What the networks are made of. All take and give (batch, channel, time)."""

from torch import nn

WIDTH = 16


def causal_convolution(inputs: int, dilation: int = 1) -> nn.Module:
    """Each step sees only itself and the steps before it."""
    return nn.Sequential(
        nn.ConstantPad1d((2 * dilation, 0), 0.0), nn.Conv1d(inputs, WIDTH, 3, dilation=dilation), nn.ReLU()
    )


def dilated_stack(inputs: int) -> nn.Module:
    """The last step sees 27 steps."""
    return nn.Sequential(causal_convolution(inputs), causal_convolution(WIDTH, 3), causal_convolution(WIDTH, 9))
