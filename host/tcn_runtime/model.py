from torch import nn

from runtime_common.layers import WIDTH, dilated_stack


class Network(nn.Module):
    """Dilated causal convolutions, read at the last step."""

    def __init__(self, num_inputs: int, num_classes: int):
        super().__init__()
        self.stack = dilated_stack(num_inputs)
        self.head = nn.Linear(WIDTH, num_classes)

    def forward(self, windows):
        return self.head(self.stack(windows)[:, :, -1])
