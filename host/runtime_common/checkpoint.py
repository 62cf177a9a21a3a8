"""What a checkpoint says about itself."""

ARCHITECTURES = {
    "tcn": "pytorch_tcn_last_step_v1",
    "cnn1d": "causal_residual_cnn1d_last_step_v1",
    "tcn_attention": "tcn_last_query_mha_v1",
}


def inspect_checkpoint(reference, *, allow_legacy_tcn: bool = False) -> dict:
    """The checkpoint's entries with its family and architecture. A legacy one names no family, and is a TCN."""
    checkpoint = reference.load_checkpoint()
    family = checkpoint.get("model_family")
    if not family and not (allow_legacy_tcn and "model_state_dict" in checkpoint):
        raise ValueError(f"{reference.display_name} names no model family")
    family = family or "tcn"
    return checkpoint | {"_runtime_model_family": family, "_runtime_architecture": ARCHITECTURES.get(family, "")}
