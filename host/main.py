"""The stand-in host's entry point."""

import argparse
import importlib
import multiprocessing
import pkgutil
import sys

import demos

REQUEST_OPTION = "--deploy-controller-request"


def main() -> int:
    # The copy that launch_elevated_request starts with administrator rights runs one request and ends.
    if sys.argv[1:2] == [REQUEST_OPTION]:
        parser = argparse.ArgumentParser(prog="main.py")
        parser.add_argument(REQUEST_OPTION, dest="request", required=True)
        from app.preset_installer import run_deployment_request

        return run_deployment_request(parser.parse_args().request)
    # A busy Python thread would otherwise hold the GIL for up to 5 ms, a whole point of the 200 Hz grid.
    sys.setswitchinterval(0.0005)
    parser = argparse.ArgumentParser(prog="./dev demo", description="Runs Kivrel in a stand-in host.")
    names = [module.name for module in pkgutil.iter_modules(demos.__path__)]
    parser.add_argument("demo", nargs="?", default="walk", choices=names)
    try:
        return importlib.import_module(f"demos.{parser.parse_args().demo}").main()
    except KeyboardInterrupt:
        return 130


# The ensemble's model process is spawned: it imports this module again, where the guard keeps it from running the
# host, and a frozen build starts its children through freeze_support.
if __name__ == "__main__":
    multiprocessing.freeze_support()
    sys.exit(main())
