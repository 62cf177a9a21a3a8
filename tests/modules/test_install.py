"""What `cmake --install` gives a host: every module in the host's app/ folder, each whole on its own."""

import os
import subprocess
import sys
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[2]
MODULES = sorted(source.stem for source in (ROOT / "app").glob("*.cpp"))
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")

# Run isolated (-I): neither PYTHONPATH nor the working folder can lend a module from the build.
IMPORT_FIRST_AND_ALONE = """
import sys
host_root, stand_in_host, name = sys.argv[1:]
sys.path[:0] = [host_root, stand_in_host]
module = __import__(f"app.{name}", fromlist=["*"])
print(module.__file__)
"""


@pytest.fixture(scope="module")
def host_root(tmp_path_factory):
    """A host's folder after the installation that its developer runs."""
    root = tmp_path_factory.mktemp("host")
    subprocess.run(
        ["cmake", "--install", ROOT / "build" / "linux", "--prefix", root], check=True, capture_output=True, timeout=60
    )
    return root


def each_module(check):
    """`check(name)` for every module, side by side; the modules for which it did not return None, with its answer."""
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        answers = dict(zip(MODULES, pool.map(check, MODULES), strict=True))
    return {name: answer for name, answer in answers.items() if answer is not None}


def test_the_host_gains_its_modules_and_nothing_else(host_root):
    installed = sorted(path.relative_to(host_root) for path in host_root.rglob("*") if not path.is_dir())
    assert installed == [Path("app", name + SUFFIX) for name in MODULES]


def test_each_module_imports_first_and_alone_in_a_fresh_interpreter(host_root):
    def fault(name):
        run = subprocess.run(
            [sys.executable, "-I", "-c", IMPORT_FIRST_AND_ALONE, host_root, ROOT / "host", name],
            capture_output=True,
            text=True,
            timeout=60,
        )
        if (run.returncode, run.stderr) != (0, ""):
            return run.stderr
        if Path(run.stdout.strip()) != host_root / "app" / (name + SUFFIX):
            return f"imported from {run.stdout.strip()}"
        return None

    assert each_module(fault) == {}


def test_each_module_exports_its_entry_alone(host_root):
    def other_exports(name):
        listing = subprocess.run(
            ["nm", "-D", "--defined-only", "--format=posix", host_root / "app" / (name + SUFFIX)],
            check=True,
            capture_output=True,
            text=True,
            timeout=60,
        ).stdout
        exported = [line.split()[0] for line in listing.splitlines()]
        return None if exported == [f"PyInit_{name}"] else exported

    assert each_module(other_exports) == {}
