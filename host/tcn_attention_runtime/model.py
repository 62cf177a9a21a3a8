from torch import nn

from runtime_common.layers import WIDTH, dilated_stack


class Network(nn.Module):
    """Dilated causal convolutions whose last step attends to all the others."""

    def __init__(self, num_inputs: int, num_classes: int):
        super().__init__()
        self.stack = dilated_stack(num_inputs)
        self.attention = nn.MultiheadAttention(WIDTH, num_heads=2, batch_first=True)
        self.head = nn.Linear(WIDTH, num_classes)

    def forward(self, windows):
        steps = self.stack(windows).transpose(1, 2)
        last = steps[:, -1:]
        context, _ = self.attention(last, steps, steps, need_weights=False)
        return self.head((last + context)[:, 0])
