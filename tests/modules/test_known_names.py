"""The table in which the modules find the str of each name that they use as a key or attribute."""

from probe import names_kept_in_one_set


def test_names_that_share_a_set_are_all_kept():
    # Two names of one hot path that pushed each other out would each be made again on every use.
    assert names_kept_in_one_set(4) == [True] * 4
