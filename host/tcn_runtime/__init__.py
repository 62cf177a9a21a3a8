"""The stand-in runtime of the "tcn" family. Its imports are relative: it may be loaded under any name."""
