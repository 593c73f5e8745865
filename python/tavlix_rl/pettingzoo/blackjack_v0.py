"""Blackjack as a PettingZoo AEC environment: `env()` with PettingZoo's
standard wrappers, `raw_env` without them."""

from typing import Any

from ._aec import TavlixAEC, wrap


class raw_env(TavlixAEC):
    metadata = dict(TavlixAEC.metadata, name="blackjack_v0")
    game = "blackjack"


def env(**kwargs: Any) -> Any:
    return wrap(raw_env(**kwargs))
