"""Runs the named areas, or all but those that run only when named, and prints one table."""

import importlib
import pkgutil
import sys

from PySide6.QtCore import QCoreApplication

import areas

VERDICTS = {True: "met", False: "MISSED", None: ""}


def main() -> None:
    known = {
        module.name: importlib.import_module(f"areas.{module.name}") for module in pkgutil.iter_modules(areas.__path__)
    }
    if unknown := set(sys.argv[1:]) - set(known):
        sys.exit(f"no benchmark named {', '.join(sorted(unknown))}; there are {', '.join(known)}")
    named = sys.argv[1:] or [name for name, area in known.items() if not hasattr(area, "ON_REQUEST")]

    _application = QCoreApplication([])
    rows = [("Figure", "Measured", "Baseline", "Target", "")]
    for name in named:
        print(f"== Measuring {name}", file=sys.stderr)
        rows += [(it.name, it.measured, it.baseline, it.target, VERDICTS[it.met]) for it in known[name].figures()]

    widths = [max(map(len, column)) for column in zip(*rows, strict=True)]
    rows.insert(1, tuple("-" * width for width in widths))
    for row in rows:
        print("|", " | ".join(cell.ljust(width) for cell, width in zip(row, widths, strict=True)), "|")
    for name, area in known.items():
        if name not in named and hasattr(area, "ON_REQUEST"):
            print(f"{name}: run ./dev bench {name} ({area.ON_REQUEST})")


if __name__ == "__main__":
    main()
