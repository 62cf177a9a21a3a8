"""Each module has `figures()`, which measures one area and yields Figure records."""
