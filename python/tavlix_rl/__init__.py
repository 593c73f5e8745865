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
``legal_action_mask()``, ``observation(player=None)`` (of the player to
act, or of player 0 once the episode is over), ``returns()``,
``render()``, ``clone(reseed=None)``; attributes ``name``,
``num_players``, ``num_actions``, ``observation_shape``,
``current_player`` (-1 once the episode is over), ``rewards`` (every
player's reward from the last step), ``terminated``, ``truncated`` and
``info``. ``copy.copy``, ``copy.deepcopy`` and ``pickle`` round-trip
exactly. Each observation and mask is a new array of its own, viewing a
slot of a pooled buffer (its ``base``): keeping one keeps that buffer
alive, 8 KiB or 8 arrays' worth, whichever is larger.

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

from typing import Any, Dict, List, Literal, Tuple, Type, Union, overload

# Imported here, not on the first observation: the environments' arrays
# are numpy's.
import numpy as _numpy  # noqa: F401

from . import _native
from ._native import (BlackjackEnv, CheckersEnv, ChessEnv, IllegalActionError, PokerEnv,
                      TictactoeEnv)

__all__ = ["make", "names", "Env", "IllegalActionError", "TictactoeEnv", "BlackjackEnv",
           "CheckersEnv", "ChessEnv", "PokerEnv"]

_CLASSES: Dict[str, Type[Any]] = {
    "tictactoe": TictactoeEnv,
    "blackjack": BlackjackEnv,
    "checkers": CheckersEnv,
    "chess": ChessEnv,
    "poker": PokerEnv,
}
_OPTIONS: Dict[str, Tuple[str, ...]] = {
    "tictactoe": (),
    "blackjack": ("n_players",),
    "checkers": ("max_plies",),
    "chess": ("max_plies",),
    "poker": ("n_players", "persistent_stacks"),
}


TictactoeEnv.__doc__ = """Tic-tac-toe. Player 0 (X) moves first; action a marks row a // 3,
column a % 3. Observation (3, 3, 3) for the player asked about: its marks,
the opponent's, the empty cells. Rewards +1 / -1 on the winning step, 0
for a draw. ``expert_action()`` gives the rule-based opponent's move (win,
block, centre, else a random free cell drawn from the env's generator)."""

BlackjackEnv.__doc__ = """Blackjack for ``n_players`` (1 to 254) against the dealer, the
engine's rules. Actions: 4..11 bet 1, 5, 10, 25, 50, 100, 500, 1000 (each
player first), then 0 stand, 1 hit, 2 double; 3 is never legal.
Observation (33,) for the player asked about: [0] hand value (a natural
counts 21), [1] natural, [2] card count, [3:16] counts of ranks 2..14,
[16:29] one-hot of the dealer's visible card, [29] stake, [30] stood,
[31] busted, [32] to act. Rewards: every player's net settlement on the
last step; ``info["dealer_value"]`` then holds the dealer's final value."""

CheckersEnv.__doc__ = """Checkers, the engine's rules: compulsory captures, one jump per
action (any first jump of any capture tree), no draw. Action
32 * from + to over the dark squares, square = 4 * row + column // 2, row 0
player 0's home row. Observation (5, 8, 8), rows from row 7 down to row 0:
own men, own kings, opponent men, opponent kings, to-move plane. Rewards
+1 / -1 on the winning step. ``max_plies`` (default 1000) truncates."""

ChessEnv.__doc__ = """Chess, the engine's rules (no en passant, queen promotion). Player 0
is White. Squares 8 * row + column with row 0 rank 8 (a8 = 0, h1 = 63);
action 64 * from + to, castling as the king's two-square move.
Observation (18, 8, 8), rank 8 first: own K Q R B N P, the opponent's,
to-move plane, own and opponent castle rights (king side, queen side), and
how often the position has occurred. Ends in checkmate (+1 / -1), stalemate,
third repetition or insufficient material (0; ``info["verdict"]`` gives the
engine's code); ``max_plies`` (default 512) truncates."""

PokerEnv.__doc__ = """Hold'em for ``n_players`` (2 to 10), the engine's table: 100000 chips
each, blinds 5 and 10 as the first two actions, fixed bets and raises. One
hand per episode, or with ``persistent_stacks`` hand after hand until one
seat holds every chip or a blind cannot be paid. Observation
(113 + 5 * n_players,): own hole cards and the table cards one-hot
(suit * 13 + rank - 2), stage, pot, amount to call, own seat, to act,
highest bet, then per seat from its own: bet, chips put in, stack, in hand,
all in. Rewards: every seat's net chip result on the step that ends a
hand; ``info["unpaid_chips"]`` gives the odd chips of a split pot."""


def names() -> List[str]:
    """The game names that :func:`make` accepts."""
    return list(_CLASSES)


Env = Union[TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv, PokerEnv]


@overload
def make(name: Literal["tictactoe"]) -> TictactoeEnv: ...
@overload
def make(name: Literal["blackjack"], *, n_players: int = ...) -> BlackjackEnv: ...
@overload
def make(name: Literal["checkers"], *, max_plies: int = ...) -> CheckersEnv: ...
@overload
def make(name: Literal["chess"], *, max_plies: int = ...) -> ChessEnv: ...
@overload
def make(name: Literal["poker"], *, n_players: int = ...,
         persistent_stacks: bool = ...) -> PokerEnv: ...
@overload
def make(name: str, **options: Any) -> Env: ...


def make(name: str, **options: Any) -> Env:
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
    env: Env = cls(**options)
    return env


# Many environments of one game stepped together (vector.py).
from .vector import VectorEnv  # noqa: E402

__all__ += ["VectorEnv"]
