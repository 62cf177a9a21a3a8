"""The stand-in runtime of the "cnn1d" family. Its imports are relative: it may be loaded under any name."""
