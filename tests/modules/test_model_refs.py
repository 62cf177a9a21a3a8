import pickle
from collections import OrderedDict

import pytest
import torch
from app.model_refs import APP_ROOT, ModelReference, model_reference_exists, resolve_model_reference

from checkpoints import MakesFolder


def test_a_stored_path_is_cleaned_and_a_reference_is_kept():
    reference = resolve_model_reference(" 模型\\walk.pt\u3000")
    path = APP_ROOT / "模型/walk.pt"
    assert isinstance(reference, ModelReference)
    assert (reference.path, reference.display_name, reference.metadata_hint()) == (path, str(path), None)
    assert repr(reference) == f"PlaintextModelReference(path={path!r})"
    assert resolve_model_reference(reference) is reference
    assert resolve_model_reference(path) == reference == pickle.loads(pickle.dumps(reference))


def test_only_a_regular_file_exists(tmp_path, monkeypatch):
    file = tmp_path / "walk.pt"
    file.touch()
    assert model_reference_exists(file)
    assert not any(map(model_reference_exists, [tmp_path, tmp_path / "other.pt", "", "a\0b"]))

    monkeypatch.setattr("app.app_config.resolve_app_path", lambda text: 1 / 0)
    assert not model_reference_exists(file)
    with pytest.raises(ZeroDivisionError):
        resolve_model_reference(file)


def test_a_checkpoint_is_read_until_it_is_good_and_then_kept(tmp_path):
    reference = resolve_model_reference(tmp_path / "walk.pt")
    with pytest.raises(FileNotFoundError):
        reference.load_checkpoint()
    torch.save([1, 2], reference.path)
    with pytest.raises(ValueError, match="^checkpoint 顶层必须是字典。$"):
        reference.load_checkpoint()

    torch.save(OrderedDict(weights=torch.ones(2)), reference.path)
    checkpoint = reference.load_checkpoint()
    reference.path.unlink()
    assert checkpoint["weights"].tolist() == [1, 1]
    assert reference.load_checkpoint(map_location="nowhere") is checkpoint


def test_a_checkpoint_cannot_run_code(tmp_path, monkeypatch):
    monkeypatch.setenv("TORCH_FORCE_NO_WEIGHTS_ONLY_LOAD", "1")  # Turns PyTorch's own default around.
    torch.save({"extra": MakesFolder(tmp_path / "ran")}, tmp_path / "walk.pt")
    with pytest.raises(pickle.UnpicklingError):
        resolve_model_reference(tmp_path / "walk.pt").load_checkpoint()
    assert not (tmp_path / "ran").exists()
