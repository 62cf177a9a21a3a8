"""What `./dev demo NAME` runs: each module has a `main()` that returns the exit code."""
