"""What the three stand-in model runtimes share: all but their networks."""
