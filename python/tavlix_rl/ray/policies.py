"""Policies a rollout worker plays: the uniform random policy, the
tic-tac-toe expert, or any picklable callable.

A policy acts on a batch: given the observations (rows × the game's
observation shape, each row seen by the player to move) and the legal action
masks (rows × actions) of the envs where it is to move, it returns one action
per row. The two built-in policies draw their randomness through the vector
env's own per-env generators, so each env's play depends on its seed alone,
never on which worker or which rows of a batch it shares with others.
"""

from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np

# The eight lines of the board in the order the expert examines them: rows
# and columns alternate, the diagonals come last. Cells are row * 3 + column.
_LINES = np.array([
    [0, 1, 2], [0, 3, 6], [3, 4, 5], [1, 4, 7],
    [6, 7, 8], [2, 5, 8], [0, 4, 8], [2, 4, 6],
])
_CENTRE = 4


class RandomPolicy:
    """A uniform legal action, drawn by each env's own generator."""

    uses_samples = True

    def __call__(self, observations: np.ndarray, masks: np.ndarray,
                 samples: Optional[np.ndarray] = None) -> np.ndarray:
        if samples is not None:
            return samples
        # Called by hand, outside a worker: numpy's generator stands in.
        rng = np.random.default_rng()
        return np.array([rng.choice(np.flatnonzero(row)) for row in masks], dtype=np.int64)

    def __repr__(self) -> str:
        return "RandomPolicy()"


class TictactoeExpert:
    """The rule-based tic-tac-toe opponent, for a whole batch at once: win if
    a line can be completed, else block the opponent's line, else take the
    centre, else a uniform legal action. Lines are examined in the same order
    as `TictactoeEnv.expert_action`, so the first three steps choose the same
    cell; the random step draws from each env's generator."""

    uses_samples = True

    def __call__(self, observations: np.ndarray, masks: np.ndarray,
                 samples: Optional[np.ndarray] = None) -> np.ndarray:
        observations = np.asarray(observations)
        if observations.shape[1:] != (3, 3, 3):
            raise ValueError(f"the tic-tac-toe expert needs tic-tac-toe observations of shape "
                             f"(n, 3, 3, 3), not {observations.shape}")
        rows = observations.shape[0]
        if samples is None:
            samples = RandomPolicy()(observations, masks)
        boards = observations.reshape(rows, 3, 9) > 0.5
        own, other, empty = boards[:, 0], boards[:, 1], boards[:, 2]
        actions = np.array(samples, dtype=np.int64, copy=True)
        actions[empty[:, _CENTRE]] = _CENTRE
        # Block before centre, win before block: later writes take precedence.
        for marks in (other, own):
            cell, found = _completing_cell(marks, empty)
            actions[found] = cell[found]
        return actions

    def __repr__(self) -> str:
        return "TictactoeExpert()"


def _completing_cell(marks: np.ndarray, empty: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """For each board, the first empty cell of the first line that holds
    exactly two of `marks` and an empty cell, and whether there is one."""
    line_marks = marks[:, _LINES].sum(axis=2)                 # rows × 8
    line_empty = empty[:, _LINES]                             # rows × 8 × 3
    open_line = (line_marks == 2) & line_empty.any(axis=2)
    found = open_line.any(axis=1)
    line = open_line.argmax(axis=1)
    rows = np.arange(marks.shape[0])
    position = line_empty[rows, line].argmax(axis=1)
    return _LINES[line, position], found


_BUILT_IN: Dict[str, Callable[[], Callable[..., Any]]] = {"random": RandomPolicy,
                                                         "expert": TictactoeExpert}


def resolve(policy: Any) -> Callable[..., Any]:
    """A policy from its name ("random", "expert") or a callable."""
    if isinstance(policy, str):
        try:
            return _BUILT_IN[policy]()
        except KeyError:
            raise ValueError(f"unknown policy {policy!r}; expected 'random', 'expert' "
                             f"or a callable") from None
    if not callable(policy):
        raise TypeError(f"a policy must be 'random', 'expert' or a callable from observations "
                        f"and masks to actions, not {type(policy).__name__}")
    resolved: Callable[..., Any] = policy
    return resolved


def label(policy: Callable[..., Any]) -> str:
    """How error messages name a policy."""
    return getattr(policy, "__qualname__", None) or repr(policy)
