import sys
from pathlib import Path

import pytest
import torch
from app.checkpoint_loaders import (
    BACKENDS,
    InferenceBackendSpec,
    _runtime_root,
    backend_spec_for_checkpoint,
    checkpoint_descriptor,
    load_backend_predict,
    validate_declared_descriptor,
)
from app.model_refs import resolve_model_reference

from app.app_config import AppSettings
from helpers import run_python


@pytest.fixture
def checkpoint_of(tmp_path):
    def write(family, **entries):
        torch.save({"model_family": family, "feature_input_mode": "raw_imu", **entries}, tmp_path / f"{family}.pt")
        return tmp_path / f"{family}.pt"

    return write


def write_runtime(folder, initialisation=""):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "__init__.py").write_text(initialisation)
    (folder / "config.py").write_text(f"FOLDER = {folder.name!r}")
    (folder / "predict.py").write_text("from . import config as C")
    return str(folder)


@pytest.mark.parametrize("family", ["tcn", "cnn1d", "tcn_attention"])
def test_a_family_falls_back_on_its_installed_package(family, checkpoint_of):
    settings = AppSettings(**{f"{family}_root": "no such folder"})
    predict, first = load_backend_predict(settings, checkpoint_of(family, note=1))
    again, second = load_backend_predict(settings, checkpoint_of(family, note=2))
    assert predict is again is sys.modules[f"{family}_runtime.predict"]
    assert _runtime_root(settings, BACKENDS[family]) == Path(predict.__file__).parent.resolve()
    assert (first["note"], second["note"]) == (1, 2)
    assert backend_spec_for_checkpoint(checkpoint_of(family))[0] is BACKENDS[family]


def test_the_inspection_fills_the_callers_reference(checkpoint_of):
    reference = resolve_model_reference(checkpoint_of("tcn"))
    backend_spec_for_checkpoint(reference)
    reference.path.unlink()
    assert reference.load_checkpoint()["model_family"] == "tcn"


def test_runtimes_in_other_folders_load_side_by_side(tmp_path, checkpoint_of):
    settings = AppSettings(tcn_root=write_runtime(tmp_path / "Maß"), cnn1d_root=write_runtime(tmp_path / "other"))
    tcn, cnn1d = (load_backend_predict(settings, checkpoint_of(family))[0] for family in ("tcn", "cnn1d"))
    assert (tcn.C.FOLDER, cnn1d.C.FOLDER) == ("Maß", "other")
    assert tcn.__name__.startswith("_kivrel_tcn_")

    settings.tcn_root = write_runtime(tmp_path / "MASS")
    assert load_backend_predict(settings, checkpoint_of("tcn"))[0] is tcn


def test_a_folder_with_the_packages_own_name_is_imported_under_it(tmp_path, checkpoint_of):
    script = """
        import sys
        from app.app_config import AppSettings
        from app.checkpoint_loaders import load_backend_predict

        first, second = (load_backend_predict(AppSettings(tcn_root=root), sys.argv[1])[0] for root in sys.argv[2:])
        print(first is second, first.__name__, first.__file__)
    """
    roots = [write_runtime(tmp_path / place / "tcn_runtime") for place in ("here", "there")]
    printed = run_python(script, checkpoint_of("tcn"), *roots)
    assert printed == f"True tcn_runtime.predict {roots[0]}/predict.py\n"


def test_a_package_that_failed_to_initialise_is_initialised_again(tmp_path, checkpoint_of):
    settings = AppSettings(tcn_root=write_runtime(tmp_path / "broken", "from . import config; raise OSError('boom')"))
    for _ in range(2):
        with pytest.raises(OSError, match="^boom$"):
            load_backend_predict(settings, checkpoint_of("tcn"))
    assert not [name for name, module in sys.modules.items() if name.startswith("_kivrel_") and "broken" in str(module)]

    write_runtime(tmp_path / "broken")
    assert load_backend_predict(settings, checkpoint_of("tcn"))[0].C.FOLDER == "broken"


def test_what_cannot_be_loaded_is_named(tmp_path, checkpoint_of, monkeypatch):
    with pytest.raises(FileNotFoundError, match=f"^checkpoint 不存在或未授权: {tmp_path}$"):
        load_backend_predict(AppSettings(), tmp_path)

    with pytest.raises(ValueError, match="^checkpoint 包含未注册模型族: lstm$") as raised:
        load_backend_predict(AppSettings(), checkpoint_of("lstm"))
    assert isinstance(raised.value.__cause__, KeyError)

    monkeypatch.setitem(BACKENDS, "tcn", InferenceBackendSpec("tcn", "tcn_root", "absent_runtime", "v1"))
    with pytest.raises(FileNotFoundError, match="^tcn runtime 包不存在: absent_runtime$"):
        load_backend_predict(AppSettings(tcn_root="no such folder"), checkpoint_of("tcn"))

    for metadata, error in (([], TypeError), ({}, KeyError)):
        monkeypatch.setattr("runtime_common.checkpoint.inspect_checkpoint", lambda *_, it=metadata, **__: it)
        with pytest.raises(error):
            backend_spec_for_checkpoint(checkpoint_of("tcn"))


def test_a_declared_descriptor_is_held_against_the_checkpoint(checkpoint_of):
    file = checkpoint_of("cnn1d")
    descriptor = checkpoint_descriptor(file)
    assert list(descriptor.items()) == [
        ("checkpoint", str(file)),
        ("model_family", "cnn1d"),
        ("feature_input_mode", "raw_imu"),
    ]
    for declared in (descriptor, {}, {"model_family": "", "extra": "ignored"}):
        validate_declared_descriptor(file, declared)
    with pytest.raises(ValueError) as raised:
        validate_declared_descriptor(file, {"feature_input_mode": "other", "model_family": "it's"})
    assert str(raised.value) == "预设模型描述与 checkpoint 不一致：model_family 声明=\"it's\"，实际='cnn1d'"
