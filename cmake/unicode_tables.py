"""Writes the Unicode data of the running interpreter as C++ tables, for src/support/text.cpp."""

import itertools
import sys
from pathlib import Path

CHARACTERS = [chr(code) for code in range(sys.maxunicode + 1)]


def table(kind, name, rows):
    return f"constexpr {kind} {name}[] = {{\n" + "".join(f"    {{{row}}},\n" for row in rows) + "};\n"


def ranges(name, test):
    runs = [list(run) for passes, run in itertools.groupby(CHARACTERS, test) if passes]
    return table("CodeRange", name, (f"{ord(run[0]):#x}, {ord(run[-1]):#x}" for run in runs))


def mappings(name, convert):
    def literal(text):
        return '"' + "".join(f"\\x{byte:02x}" for byte in text.encode()) + '"'

    return table("CaseMapping", name, (f"{ord(c):#x}, {literal(convert(c))}" for c in CHARACTERS if convert(c) != c))


Path(sys.argv[1]).write_text(
    ranges("space_ranges", str.isspace)
    + ranges("printable_ranges", str.isprintable)
    + mappings("folded_forms", str.casefold)
    + mappings("lower_forms", str.lower)
    + mappings("upper_forms", str.upper),
    encoding="ascii",
)
