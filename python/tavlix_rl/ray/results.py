"""What the driver gathers: trajectories or episode statistics, in global
env order, and the errors it reports."""

import math
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np


class PolicyError(RuntimeError):
    """A policy raised, returned actions of the wrong shape or type, or
    returned an illegal action. `worker`, `env` (the global env index, or
    None when the fault is the whole batch's) and `step` (the step of the
    rollout, from 0) say where; the message carries the policy's own error."""

    def __init__(self, message: str, worker: int, env: Optional[int], step: int):
        super().__init__(message)
        self.worker = worker
        self.env = env
        self.step = step

    def __reduce__(self) -> Tuple[type, Tuple[str, int, Optional[int], int]]:
        # Crosses from the worker to the driver by pickle.
        return (type(self), (self.args[0], self.worker, self.env, self.step))


class RolloutError(RuntimeError):
    """A rollout could not finish: a worker failed for a reason other than
    its policy, or was lost more often than the restarts allow."""


@dataclass
class Trajectories:
    """Every step of every env, env index on axis 1 in global order.

    Row t of env g: `observations[t, g]` and `masks[t, g]` as the player
    `players[t, g]` saw them before acting, `actions[t, g]` its action,
    `rewards[t, g]` every player's reward from that step, then
    `terminated[t, g]` and `truncated[t, g]`. The step after an episode ends
    is the vector env's autoreset: it starts the next episode, so that row
    has action -1, player -1, an all-false mask, zero rewards, and the last
    observation of the finished episode."""

    observations: np.ndarray   # steps × envs × observation shape, float32
    actions: np.ndarray        # steps × envs, int64
    rewards: np.ndarray        # steps × envs × players, float64
    terminated: np.ndarray     # steps × envs, bool
    truncated: np.ndarray      # steps × envs, bool
    masks: np.ndarray          # steps × envs × actions, bool
    players: np.ndarray        # steps × envs, int64

    FIELDS = ("observations", "actions", "rewards", "terminated", "truncated", "masks", "players")

    @property
    def num_steps(self) -> int:
        return int(self.actions.shape[0])

    @property
    def num_envs(self) -> int:
        return int(self.actions.shape[1])

    @classmethod
    def join(cls, parts: Sequence[Dict[str, Any]], axis: int) -> "Trajectories":
        return cls(**{name: np.concatenate([p[name] for p in parts], axis=axis)
                      for name in cls.FIELDS})


def wilson_interval(successes: float, trials: int, z: float = 1.96) -> Tuple[float, float]:
    """The Wilson score interval of a proportion (95% for z = 1.96); sound
    near 0 and 1, where the normal approximation is not."""
    if trials <= 0:
        return (0.0, 1.0)
    p = successes / trials
    denominator = 1 + z * z / trials
    centre = (p + z * z / (2 * trials)) / denominator
    half = z * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials)) / denominator
    return (max(0.0, centre - half), min(1.0, centre + half))


@dataclass
class Summary:
    """The episodes that finished during a rollout, sorted by global env
    index, then by their order within the env. `returns[e]` holds every
    player's total for episode e; `lengths[e]` the actions taken in it."""

    envs: np.ndarray        # episodes, int64: the global env index
    returns: np.ndarray     # episodes × players, float64
    lengths: np.ndarray     # episodes, int64
    truncated: np.ndarray   # episodes, bool
    num_players: int
    rotate_seats: bool = False
    steps: int = 0          # env steps taken in all, autoreset steps included

    @classmethod
    def join(cls, parts: Sequence[Dict[str, Any]], num_players: int, rotate_seats: bool,
             steps: int, ordered: bool = False) -> "Summary":
        """The parts' episodes as one summary. `ordered`: the parts are
        sorted by env already and follow one another in env order, so they
        are only joined."""
        envs = np.concatenate([p["envs"] for p in parts])
        returns = np.concatenate([p["returns"] for p in parts]).reshape(-1, num_players)
        lengths = np.concatenate([p["lengths"] for p in parts])
        truncated = np.concatenate([p["truncated"] for p in parts])
        if ordered:
            return cls(envs, returns, lengths, truncated, num_players, rotate_seats, steps)
        # Chunks arrive per worker in time order, so a stable sort by env
        # keeps each env's episodes in the order they were played.
        order = np.argsort(envs, kind="stable")
        return cls(envs[order], returns[order], lengths[order], truncated[order], num_players,
                   rotate_seats, steps)

    @property
    def num_episodes(self) -> int:
        return int(self.envs.shape[0])

    def seat_of(self, policy: int) -> np.ndarray:
        """For each episode, the seat that policy `policy` held: that seat
        itself, or with rotated seats (policy - env) mod players, since env g
        gives seat s to policy (s + g) mod players."""
        if not self.rotate_seats:
            return np.full(self.num_episodes, policy, dtype=np.int64)
        seats: np.ndarray = (policy - self.envs) % self.num_players
        return seats

    def policy_returns(self, policy: int) -> np.ndarray:
        """Each episode's return of policy `policy` (equal to the seat's
        return unless seats were rotated)."""
        returns: np.ndarray = self.returns[np.arange(self.num_episodes), self.seat_of(policy)]
        return returns

    def win_rate(self, policy: int, z: float = 1.96) -> Tuple[float, float, float]:
        """(rate, low, high): the share of finished episodes in which policy
        `policy` had a positive return, with its Wilson interval."""
        wins = int((self.policy_returns(policy) > 0).sum())
        n = self.num_episodes
        low, high = wilson_interval(wins, n, z)
        return (wins / n if n else 0.0, low, high)

    def seat_win_rate(self, seat: int, z: float = 1.96) -> Tuple[float, float, float]:
        """(rate, low, high): the share of finished episodes won from seat
        `seat`, whichever policy held it."""
        wins = int((self.returns[:, seat] > 0).sum())
        n = self.num_episodes
        low, high = wilson_interval(wins, n, z)
        return (wins / n if n else 0.0, low, high)

    def draw_rate(self, z: float = 1.96) -> Tuple[float, float, float]:
        """(rate, low, high) of finished episodes in which nobody won."""
        draws = int((self.returns <= 0).all(axis=1).sum())
        n = self.num_episodes
        low, high = wilson_interval(draws, n, z)
        return (draws / n if n else 0.0, low, high)

    def mean_returns(self) -> List[float]:
        """Every seat's mean return over the finished episodes."""
        if not self.num_episodes:
            return [0.0] * self.num_players
        return [float(x) for x in self.returns.mean(axis=0)]
