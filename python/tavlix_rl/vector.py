"""Many environments of one game stepped together, in native code.

    import tavlix_rl
    vec = tavlix_rl.VectorEnv("tictactoe", 4096, seed=7)
    obs, info = vec.reset()
    for _ in range(1000):
        obs, rewards, terminated, truncated, info = vec.step(vec.sample_actions())

Results are numpy arrays with the environment index first:
``observations`` (num_envs x the single environment's observation shape,
float32, as seen by the player to act, player 0 once an episode is over),
``rewards`` (num_envs x num_players, float64, from the last step),
``terminated`` and ``truncated`` (bool), and in ``info``
``current_player`` (int32, -1 once an episode is over),
``legal_action_mask`` (num_envs x num_actions, bool) and ``autoreset``
(bool, see below). The same arrays are also attributes of the vector
environment. A game's extra step information (blackjack's
"dealer_value", chess's "verdict", poker's "unpaid_chips") comes in
``info`` as Gymnasium's vector environments give it: ``info[key]``, an
int64 array of every environment's value (0 where absent), and
``info["_" + key]``, a bool array of where it is present; a key is in
``info`` when some environment reports it on that call. The ``info`` dict
is new on every call, its arrays are views like the others.

Zero copy: the arrays are read-only views of memory that the vector
environment owns and refills on every call; ``copy()`` them to keep a
result. A view stays valid (it keeps its memory alive, even after the
vector environment is gone, when it holds the last results). The
observations and the mask are rewritten only where a step changed them,
so numpy refuses to make those two writable. ``sample_actions()`` returns
one of two read-only arrays in turn: a step with the last one draws the
next actions straight into the other, so an array of sampled actions keeps
its values until the step after the next ``sample_actions()``.

Autoreset, as Gymnasium's vector environments do it by default ("next
step"): the step that ends an episode reports its last observation with
``terminated`` or ``truncated`` set; the next ``step`` resets that
environment instead of stepping it, ignoring its action, reports the new
episode's first observation with zero rewards, and sets ``autoreset``
for it.

Seeds: ``VectorEnv(..., seed=s)`` and ``reset(seed=s)`` reset environment
i with seed ``s + i`` (mod 2**64), as Gymnasium seeds its vector
environments, so environment i of a batch plays exactly as a single
environment reset with that seed, whatever the number of threads.
``reset()`` without a seed continues every environment's generators.
Without any seed the batch seed is drawn from operating-system entropy.
Across ``fork()``, as for single environments: once a seed was given, a
forked child keeps the generators' state on purpose (a seeded run stays
reproducible); a vector environment never seeded draws fresh entropy for
every environment on its first call in the child.

Threads: each call runs with the interpreter lock released, split over
``threads`` worker threads (default: the cores this process may use), kept
alive between calls; ``close()`` stops them (the next call starts them
again). One vector environment runs one call at a time: a call made while
another thread's call on it is running raises RuntimeError.
"""

import operator
import threading
from typing import Any, Dict, Optional, Tuple

import numpy as np

from . import _native

__all__ = ["VectorEnv"]

_INT64_MAX = np.iinfo(np.int64).max
_BUSY = (
    "this VectorEnv is already running a call from another thread; calls on one vector "
    "environment must not overlap (use one vector environment per thread)"
)


class VectorEnv:
    """`num_envs` independent environments of the game `name` (the names
    and options of :func:`tavlix_rl.make`), stepped together."""

    def __init__(
        self,
        name: str,
        num_envs: int,
        seed: Optional[int] = None,
        threads: Optional[int] = None,
        **options: Any,
    ) -> None:
        from . import make

        self._attach(_native.VectorEnv(make(name, **options), num_envs, seed, threads))

    def _attach(self, native: Any) -> None:
        self._lock = threading.Lock()
        self._native = native
        self.name: str = native.name
        self.num_envs: int = native.num_envs
        self.threads: int = native.threads
        self.num_players: int = native.num_players
        self.num_actions: int = native.num_actions
        self.observation_shape: Tuple[int, ...] = native.observation_shape
        self.observations: np.ndarray = native.observations
        self.rewards: np.ndarray = native.rewards
        self.terminated: np.ndarray = native.terminated
        self.truncated: np.ndarray = native.truncated
        self.current_player: np.ndarray = native.current_player
        self.legal_action_mask: np.ndarray = native.legal_action_mask
        self.autoreset: np.ndarray = native.autoreset
        self._actions: np.ndarray = native.action_buffer
        # The array sample_actions() returned last (one of two, in turn):
        # stepped with it, the native side takes its actions as drawn.
        self._sampled: Optional[np.ndarray] = None

    def _claim(self) -> None:
        # Positional: with a keyword argument the call takes the lock's
        # slow path, twice as long (step and sample_actions take it so too).
        if not self._lock.acquire(False):
            raise RuntimeError(_BUSY)

    def _info(self) -> Dict[str, np.ndarray]:
        info: Dict[str, np.ndarray] = self._native.step_info()
        return info

    def reset(self, seed: Optional[int] = None) -> Tuple[np.ndarray, Dict[str, np.ndarray]]:
        """Resets every environment; returns ``(observations, info)``."""
        self._claim()
        try:
            self._native.reset(seed)
            return self.observations, self._info()
        finally:
            self._lock.release()

    def step(
        self, actions: Any
    ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, Dict[str, np.ndarray]]:
        """One action per environment (an integer array or sequence of
        length num_envs); returns ``(observations, rewards, terminated,
        truncated, info)``. An action refused by a running environment
        raises :class:`tavlix_rl.IllegalActionError` naming the lowest such
        environment index, and no environment changes."""
        # The claim and the info inlined: step and sample_actions are the
        # calls random play makes millions of times.
        if not self._lock.acquire(False):
            raise RuntimeError(_BUSY)
        try:
            if actions is not None and actions is self._sampled:
                self._native.step(True)
            else:
                self._load_actions(actions)
                self._native.step()
            info: Dict[str, np.ndarray] = self._native.step_info()
            return self.observations, self.rewards, self.terminated, self.truncated, info
        finally:
            self._lock.release()

    def sample_actions(self) -> np.ndarray:
        """A uniformly drawn legal action for every environment, from each
        environment's own generator (0 where an episode is over and the
        next step resets). A read-only view, one of two taken in turn: it
        holds these actions until the step after the next call (copy() to
        change or keep them)."""
        if not self._lock.acquire(False):
            raise RuntimeError(_BUSY)
        try:
            actions: np.ndarray = self._native.sample_actions()
            self._sampled = actions
            return actions
        finally:
            self._lock.release()

    def env(self, index: int) -> Any:
        """A copy of environment `index`, as a single tavlix_rl environment."""
        self._claim()
        try:
            return self._native.env(index)
        finally:
            self._lock.release()

    def set_env(self, index: int, env: Any) -> None:
        """Puts a copy of `env` (of the same game and options) in place of
        environment `index`; its results are written at once, and if its
        episode is over the next step resets it."""
        self._claim()
        try:
            self._native.set_env(index, env)
        finally:
            self._lock.release()

    def close(self) -> None:
        """Stops the worker threads (a later call starts them again)."""
        self._claim()
        try:
            self._native.close()
        finally:
            self._lock.release()

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        """Pickles as copies of its environments, generators included, so an
        unpickled vector environment, in this process or another, continues
        exactly; one whose episode is over resets on the next step, as here."""
        envs = [self.env(i) for i in range(self.num_envs)]
        return (_unpickle, (envs, self.threads))

    def __len__(self) -> int:
        return self.num_envs

    def __repr__(self) -> str:
        return f"VectorEnv({self.name!r}, {self.num_envs}, threads={self.threads})"

    def _load_actions(self, actions: Any) -> None:
        array = actions if isinstance(actions, np.ndarray) else np.asarray(actions)
        expected = (self.num_envs,)
        # (An empty sequence becomes a float array: its length is what is wrong.)
        if array.dtype.kind not in "iuO" and array.size > 0:
            raise TypeError(f"actions must be integers, not an array of {array.dtype}")
        if array.shape != expected:
            raise ValueError(f"actions must have shape {expected}, not {array.shape}")
        if array.dtype.kind == "O":
            array = np.array([_int64_of(item) for item in array], dtype=np.int64)
        elif array.dtype.kind == "u" and array.dtype.itemsize == 8 and array.max() > _INT64_MAX:
            # Beyond every action space, as the largest int64 is.
            array = np.minimum(array, _INT64_MAX)
        np.copyto(self._actions, array, casting="unsafe")


def _unpickle(envs: Any, threads: int) -> VectorEnv:
    vec = VectorEnv.__new__(VectorEnv)
    vec._attach(_native.VectorEnv(envs[0], len(envs), None, threads))
    for i, env in enumerate(envs):
        vec._native.set_env(i, env)
    return vec


def _int64_of(item: Any) -> int:
    if isinstance(item, (bool, np.bool_)):
        raise TypeError("actions must be integers, not bool")
    value = operator.index(item)
    if not -(2**63) <= value <= _INT64_MAX:
        raise OverflowError(f"action {value} is out of range")
    return value
