"""Reinforcement-learning environments over the tavlix engines.

Every game is one class with the same shape, in the manner of OpenSpiel's
states and PettingZoo's AEC games::

    import tavlix_rl
    env = tavlix_rl.make("tictactoe")
    env.reset(seed=7)
    while not (env.terminated or env.truncated):
        mask = env.legal_action_mask()      # numpy bool array
        obs = env.observation()             # numpy float32 array
        env.step(int(mask.nonzero()[0][0]))
    print(env.returns())

Methods: ``reset(seed=None)``, ``step(action)``, ``legal_actions()``,
``legal_action_mask()``, ``observation(player=None)``, ``returns()``,
``render()``, ``clone(reseed=None)``; attributes ``name``,
``num_players``, ``num_actions``, ``observation_shape``,
``current_player`` (-1 once the episode is over), ``rewards`` (every
player's reward from the last step), ``terminated``, ``truncated`` and
``info``. ``copy.copy``, ``copy.deepcopy`` and ``pickle`` round-trip
exactly.

Seeding: each environment owns its generators (one for the game's chance,
one for draws made for players, such as the tic-tac-toe expert's). A new
environment draws its seed from operating-system entropy; ``reset(seed=s)``
makes everything that follows a function of ``s`` and the actions;
``reset()`` without a seed continues the generators, so a run of episodes
after one seeded reset is reproducible. A clone and an unpickled copy
continue with the same generator state; ``clone(reseed=s)`` gives the copy
fresh randomness from ``s`` instead. Across ``fork()``, a seeded
environment keeps its state on purpose (a seeded run stays reproducible),
while an unseeded one draws fresh entropy in the child.

Errors: a refused action raises :class:`IllegalActionError`, a
:class:`ValueError` naming the legal actions, and changes nothing; other
misuse raises TypeError, ValueError or OverflowError. Nothing is written to
standard error.
"""

from typing import Any, Dict, Type

# Imported here, not on the first observation: the environments' arrays
# are numpy's.
import numpy as _numpy  # noqa: F401

from . import _native
from ._native import (BlackjackEnv, CheckersEnv, ChessEnv, IllegalActionError, PokerEnv,
                      TictactoeEnv)

__all__ = ["make", "names", "IllegalActionError", "TictactoeEnv", "BlackjackEnv",
           "CheckersEnv", "ChessEnv", "PokerEnv"]

_CLASSES: Dict[str, Type[Any]] = {
    "tictactoe": TictactoeEnv,
    "blackjack": BlackjackEnv,
    "checkers": CheckersEnv,
    "chess": ChessEnv,
    "poker": PokerEnv,
}
_OPTIONS: Dict[str, tuple] = {
    "tictactoe": (),
    "blackjack": ("n_players",),
    "checkers": ("max_plies",),
    "chess": ("max_plies",),
    "poker": ("n_players", "persistent_stacks"),
}


def names() -> list:
    """The game names that :func:`make` accepts."""
    return list(_CLASSES)


def make(name: str, **options: Any) -> Any:
    """A new environment of the game `name` ("tictactoe", "blackjack",
    "checkers", "chess" or "poker"), ready to play, unseeded.

    Options: blackjack ``n_players``; poker ``n_players`` and
    ``persistent_stacks``; chess and checkers ``max_plies``."""
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, not {type(name).__name__}")
    try:
        cls = _CLASSES[name]
    except KeyError:
        raise ValueError(f"unknown game {name!r}; expected one of {', '.join(_CLASSES)}") from None
    allowed = _OPTIONS[name]
    for key in options:
        if key not in allowed:
            accepted = ", ".join(allowed) or "none"
            raise TypeError(f"{name} takes no option {key!r} (options: {accepted})")
    return cls(**options)
