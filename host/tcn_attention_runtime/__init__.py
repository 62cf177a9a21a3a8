"""The stand-in runtime of the "tcn_attention" family. Its imports are relative: it may be loaded under any name."""
