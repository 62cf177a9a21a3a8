"""The SteamVR driver's side of the shared block."""

import mmap
import os
import struct
from collections import namedtuple
from pathlib import Path

BLOCK = Path("/dev/shm/MotionVector")
LAYOUT = struct.Struct("<iqffQII")

Packet = namedtuple("Packet", "sequence timestamp_ms x y held click_sequence click_mask")


class Driver:
    def __init__(self):
        with os.fdopen(os.open(BLOCK, os.O_RDWR | os.O_CREAT, 0o600), "r+b") as file:
            file.truncate(4096)
            self.block = mmap.mmap(file.fileno(), 4096)

    def read(self) -> Packet:
        """A whole packet: the sequence is the same even number before and after the copy."""
        while True:
            before = self.block[:4]
            packet = self.block[: LAYOUT.size]
            if before[0] % 2 == 0 and self.block[:4] == before:
                return Packet(*LAYOUT.unpack(packet))
