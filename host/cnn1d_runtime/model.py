from torch import nn

from runtime_common.layers import WIDTH, causal_convolution


class Network(nn.Module):
    """Residual causal convolutions, read at the last step."""

    def __init__(self, num_inputs: int, num_classes: int):
        super().__init__()
        self.stem = causal_convolution(num_inputs)
        self.blocks = nn.ModuleList(causal_convolution(WIDTH, dilation) for dilation in (2, 4))
        self.head = nn.Linear(WIDTH, num_classes)

    def forward(self, windows):
        steps = self.stem(windows)
        for block in self.blocks:
            steps = steps + block(steps)
        return self.head(steps[:, :, -1])
