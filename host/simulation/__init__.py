"""A player and the two sensors on their legs, simulated."""
