"""The stand-in host's entry point."""

import argparse
import importlib
import pkgutil
import sys

import demos


def main() -> int:
    parser = argparse.ArgumentParser(prog="./dev demo", description="Runs Kivrel in a stand-in host.")
    names = [module.name for module in pkgutil.iter_modules(demos.__path__)]
    parser.add_argument("demo", nargs="?", default="walk", choices=names)
    try:
        return importlib.import_module(f"demos.{parser.parse_args().demo}").main()
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
