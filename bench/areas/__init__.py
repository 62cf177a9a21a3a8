"""Each module has `figures()`, which measures one area and yields Figure records. One that sets `ON_REQUEST` (saying
why) runs only when named."""
