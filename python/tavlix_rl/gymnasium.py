"""Gymnasium environments over the tavlix_rl games (``pip install
tavlix[gymnasium]``).

Importing this module registers, for every game that :mod:`tavlix_rl`
offers::

    tavlix/TicTacToe-v0   tavlix/Blackjack-v0   tavlix/Checkers-v0
    tavlix/Chess-v0       tavlix/Poker-v0

Each is single-agent: the learner holds one seat (``player``, default 0)
and every other seat is played inside ``step`` by ``opponent``:

- ``"random"``: a uniform choice among the legal actions (every game);
- ``"expert"``: tic-tac-toe only, the engine's rule-based expert (win,
  block, centre, else a random free cell);
- ``"dealer_rule"``: blackjack only and its default: bet 1 chip, then hit
  below 17 and stand on 17 or more, as the dealer plays; never double;
- a callable ``policy(env) -> int`` given the native :mod:`tavlix_rl`
  environment with the seat to act as its ``current_player``; it must not
  change that environment.

Blackjack without ``n_players`` is one seat alone against the dealer.

Spaces: ``observation_space`` is a ``Box`` of float32 with the native
environment's layout, from the learner's point of view; ``action_space`` is
``Discrete(num_actions)``. ``info["action_mask"]`` (after ``reset`` and
every ``step``) is an int8 array, 1 exactly for the actions legal now, the
form ``action_space.sample(mask=...)`` takes; it is all 0 once the episode
is over. When an episode ends, ``info`` also holds the native environment's
extra keys (blackjack ``"dealer_value"``, chess ``"verdict"``).

Rewards: the learner's share of the native rewards over its action and the
other seats' actions that follow it (two-player games +1 / -1 / 0 at the
end; blackjack and poker the learner's net chips).

An action outside ``action_space`` raises
:class:`tavlix_rl.IllegalActionError` (a ValueError). An action inside it
but not legal now ends the episode, with ``illegal_reward`` (default -1.0)
for the learner and ``info["illegal_action"] = True``, in the manner of
PettingZoo's classic games; with ``illegal_action="raise"`` it raises
:class:`tavlix_rl.IllegalActionError` instead and changes nothing. A
``step`` after the episode ended raises until ``reset``.

``gymnasium.make`` returns the environment itself, without Gymnasium's
default checking wrappers, which it does not need: it passes
``check_env``, and a new environment is ready to play (unseeded) before
any ``reset``.

Seeding: ``reset(seed=s)`` seeds the native environment with ``s`` (the
deals, the deck, the expert's draws: the same trajectory as
``tavlix_rl.make(...).reset(seed=s)`` for the same actions) and the random
opponent's generator with ``s``; ``reset()`` continues both, so the
episodes after one seeded reset are reproducible. ``render_mode="ansi"``
makes ``render()`` return the native text board.

The native vector environment is offered as ``VectorEnv`` below, a
``gymnasium.vector.VectorEnv``, when :mod:`tavlix_rl` has one.
"""

from __future__ import annotations

import operator
import random
from typing import Any, Callable, Dict, Optional, SupportsFloat, Tuple, Union

import gymnasium
import numpy as np
from gymnasium import spaces

import tavlix_rl
from tavlix_rl import IllegalActionError

__all__ = ["TavlixEnv", "TicTacToeEnv", "BlackjackEnv", "CheckersEnv", "ChessEnv", "PokerEnv",
           "ENV_IDS", "observation_bounds", "Discrete", "VectorEnv"]

Policy = Callable[[Any], int]
Opponent = Union[str, Policy]

_INT8 = np.dtype(np.int8)
_FLOAT32 = np.dtype(np.float32)

# Blackjack's features (see tavlix_rl.BlackjackEnv): a hand can hold at most
# 22 cards (each adds at least 1 and hitting stops at 22), so its value
# tops out at 21 + 10 and a double makes the largest stake 2 x 1000.
_BLACKJACK_HIGH = [31, 1, 22] + [22] * 13 + [1] * 13 + [2000, 1, 1, 1]
# Poker: every seat starts with this many chips, and no chip enters or
# leaves the table, so no amount shown exceeds the table's total.
_POKER_STACK = 100000
_POKER_SEAT_FEATURES = 5
_POKER_TABLE_FEATURES = 113


def observation_bounds(name: str, shape: Tuple[int, ...]) -> Tuple[np.ndarray, np.ndarray]:
    """The least and greatest value of every observation entry of game
    `name`, whose observations have `shape`: 0 and 1 unless the game's
    layout says otherwise."""
    low = np.zeros(shape, _FLOAT32)
    high = np.ones(shape, _FLOAT32)
    if name == "blackjack":
        high[:] = _BLACKJACK_HIGH
    elif name == "chess":
        high[17] = 3  # how often the position has occurred
    elif name == "poker":
        players = (shape[0] - _POKER_TABLE_FEATURES) // _POKER_SEAT_FEATURES
        chips = _POKER_STACK * players
        high[108:110] = chips  # the pot, the amount to call
        high[110] = players - 1  # the seat
        high[112] = chips  # the round's highest bet
        seats = high[_POKER_TABLE_FEATURES:].reshape(players, _POKER_SEAT_FEATURES)
        seats[:, :3] = chips  # bet, chips put in, stack
    elif name not in ("tictactoe", "checkers"):
        raise ValueError(f"no observation bounds known for {name!r}")
    return low, high


class Discrete(spaces.Discrete):
    """gymnasium.spaces.Discrete starting at 0, whose ``contains`` answers a
    plain int at once (the answer Discrete gives, without the numpy type
    checks that cost more than a whole native step): PettingZoo's
    out-of-bounds wrapper asks it on every step."""

    def contains(self, x: Any) -> bool:
        if type(x) is int:
            return bool(0 <= x < self.n)
        return bool(super().contains(x))


def _expert(env: Any) -> int:
    return int(env.expert_action())


def _dealer_rule(env: Any) -> int:
    legal = env.legal_actions()
    if legal[0] >= 4:
        return 4  # the smallest bet, 1 chip
    return 1 if env.observation()[0] < 17 else 0


class TavlixEnv(gymnasium.Env[np.ndarray, np.int64]):
    """One tavlix_rl game as a single-agent Gymnasium environment (see the
    module's documentation). Subclasses name the game."""

    metadata: Dict[str, Any] = {"render_modes": ["ansi"], "render_fps": 4}
    game: str = ""
    # Opponents by name beyond "random", and the default.
    named_opponents: Tuple[str, ...] = ()
    default_opponent: str = "random"

    def __init__(self, *, render_mode: Optional[str] = None, player: int = 0,
                 opponent: Optional[Opponent] = None, illegal_action: str = "lose",
                 illegal_reward: float = -1.0, **options: Any) -> None:
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None or 'ansi', not {render_mode!r}")
        if illegal_action not in ("lose", "raise"):
            raise ValueError(f"illegal_action must be 'lose' or 'raise', not {illegal_action!r}")
        self._env = tavlix_rl.make(self.game, **options)
        env = self._env
        if not isinstance(player, int) or isinstance(player, bool):
            raise TypeError(f"player must be an int, not {type(player).__name__}")
        if not 0 <= player < env.num_players:
            raise ValueError(f"player must be 0 to {env.num_players - 1}, not {player}")
        self.render_mode = render_mode
        self._player = player
        self._lose_on_illegal = illegal_action == "lose"
        self._illegal_reward = float(illegal_reward)
        self._rng = random.Random()
        self._policy = self._opponent_policy(self.default_opponent if opponent is None else opponent)
        self._total = 0.0
        self._lost = False
        # The games reward only the step that ends an episode, but for poker
        # with persistent stacks, which pays at the end of every hand.
        self._rewards_midway = bool(options.get("persistent_stacks"))
        shape = tuple(env.observation_shape)
        low, high = observation_bounds(self.game, shape)
        self.observation_space = spaces.Box(low, high, shape, _FLOAT32)
        self.action_space = Discrete(env.num_actions)
        self._actions = env.num_actions
        # Ready to play before any reset (unseeded): the learner's turn.
        self._play_others()
        self._total = env.returns()[player]

    def _opponent_policy(self, opponent: Opponent) -> Policy:
        if callable(opponent):
            return opponent
        if opponent == "random":
            # A bound method, so that a copy or an unpickled environment
            # draws from its own generator.
            return self._random_move
        if isinstance(opponent, str) and opponent in self.named_opponents:
            return self._named_policy(opponent)
        accepted = ", ".join(repr(name) for name in ("random",) + self.named_opponents)
        raise ValueError(f"opponent must be {accepted} or a callable, not {opponent!r}")

    def _named_policy(self, opponent: str) -> Policy:
        raise NotImplementedError(opponent)

    def _random_move(self, env: Any) -> int:
        legal = env.legal_actions()
        return int(legal[int(self._rng.random() * len(legal))])

    @property
    def native(self) -> Any:
        """The tavlix_rl environment underneath (for clones, pickles and
        reading the whole table; stepping it directly bypasses the
        opponents)."""
        return self._env

    @property
    def player(self) -> int:
        """The learner's seat."""
        return self._player

    def _play_others(self) -> None:
        env = self._env
        seat = env.current_player
        while seat >= 0 and seat != self._player:
            env.step(self._policy(env))
            seat = env.current_player

    def _result(self) -> Tuple[np.ndarray, Dict[str, Any]]:
        env = self._env
        info: Dict[str, Any] = {"action_mask": env.legal_action_mask_int8()}
        if env.current_player < 0:
            info.update(env.info)
        return env.observation(self._player), info

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[Dict[str, Any]] = None) -> Tuple[np.ndarray, Dict[str, Any]]:
        """Starts an episode; `options` is accepted for the API and unused."""
        env = self._env
        if seed is None:
            env.reset()
        else:
            env.reset(seed=seed)
            self._rng.seed(seed)
            # Without a seed gymnasium.Env.reset does nothing.
            super().reset(seed=seed)
        self._lost = False
        self._total = 0.0
        seat = env.current_player
        if seat != self._player:
            self._play_others()
            self._total = env.returns()[self._player]
            seat = env.current_player
        if seat < 0:
            return self._result()
        # The learner to act: its view is the native default.
        return env.observation(), {"action_mask": env.legal_action_mask_int8()}

    def step(self, action: Any) -> Tuple[np.ndarray, SupportsFloat, bool, bool, Dict[str, Any]]:
        env = self._env
        if self._lost:
            raise IllegalActionError(
                f"action {action} refused: the episode is over, call reset() (legal actions: none)")
        try:
            env.step(action)
        except IllegalActionError:
            if self._lose_on_illegal and not (env.terminated or env.truncated) and self._in_space(action):
                return self._lose()
            raise
        player = self._player
        seat = env.current_player
        if seat != player and seat >= 0:
            self._play_others()
            seat = env.current_player
        if seat >= 0 and not self._rewards_midway:
            # The episode goes on with the learner to act (its view is the
            # native default), and nothing is paid before its end.
            return env.observation(), 0.0, False, False, {"action_mask": env.legal_action_mask_int8()}
        info: Dict[str, Any] = {"action_mask": env.legal_action_mask_int8()}
        total = env.returns()[player]
        reward = total - self._total
        self._total = total
        terminated = env.terminated
        truncated = env.truncated
        if terminated or truncated:
            info.update(env.info)
        return env.observation(player), reward, terminated, truncated, info

    def _in_space(self, action: Any) -> bool:
        try:
            return 0 <= operator.index(action) < self._actions
        except TypeError:
            return False

    def _lose(self) -> Tuple[np.ndarray, SupportsFloat, bool, bool, Dict[str, Any]]:
        self._lost = True
        info = {"action_mask": np.zeros(self._actions, _INT8), "illegal_action": True}
        return self._env.observation(self._player), self._illegal_reward, True, False, info

    def render(self) -> Optional[str]:
        if self.render_mode is None:
            gymnasium.logger.warn(
                "render() called without a render_mode; make the environment with render_mode='ansi'")
            return None
        return str(self._env.render())


class TicTacToeEnv(TavlixEnv):
    """Tic-tac-toe: player 0 is X and moves first. Opponents "random"
    (default), "expert" or a callable."""

    game = "tictactoe"
    named_opponents = ("expert",)

    def _named_policy(self, opponent: str) -> Policy:
        return _expert


class BlackjackEnv(TavlixEnv):
    """Blackjack against the dealer, alone (default) or at a table of
    `n_players` where every other seat plays "dealer_rule" (default),
    "random" or a callable."""

    game = "blackjack"
    named_opponents = ("dealer_rule",)
    default_opponent = "dealer_rule"

    def _named_policy(self, opponent: str) -> Policy:
        return _dealer_rule


class CheckersEnv(TavlixEnv):
    """Checkers: player 0 moves first; `max_plies` truncates. Opponent
    "random" (default) or a callable."""

    game = "checkers"


class ChessEnv(TavlixEnv):
    """Chess: player 0 is White; `max_plies` truncates. Opponent "random"
    (default) or a callable."""

    game = "chess"


class PokerEnv(TavlixEnv):
    """Poker: one hand per episode. Opponents "random" (default) or a
    callable."""

    game = "poker"


# Gymnasium 1.1 on names its autoreset modes.
_NEXT_STEP = getattr(getattr(gymnasium.vector, "AutoresetMode", None), "NEXT_STEP", "NextStep")


class VectorEnv(gymnasium.vector.VectorEnv[np.ndarray, np.ndarray, np.ndarray]):
    """:class:`tavlix_rl.VectorEnv` as a ``gymnasium.vector.VectorEnv``:
    `num_envs` games of `game` (the names and options of
    :func:`tavlix_rl.make`), stepped together in native code, in self-play:
    each environment's action is the move of its player to act, and each
    observation is seen by the player to act next (player 0 once an
    episode is over).

    ``step`` returns the reward of the player who moved (0 on an autoreset
    step); ``info`` is that of :class:`tavlix_rl.VectorEnv` (per
    environment "current_player", -1 once an episode is over,
    "legal_action_mask", "autoreset" and the game's extra keys) with
    "action_mask", the mask as int8 (num_envs x num_actions, the type of
    masked sampling), and "rewards", every player's (num_envs x
    num_players). Autoreset is Gymnasium's next-step mode
    (``metadata["autoreset_mode"]``): the step after an episode ends
    resets that environment and ignores its action.
    ``reset(seed=s)`` seeds environment i with ``s + i``. The arrays are
    views that the next call refills: copy what you keep.
    ``sample_actions()`` draws a legal action for every environment from
    the environments' own generators."""

    metadata: Dict[str, Any] = {"autoreset_mode": _NEXT_STEP, "render_modes": []}

    def __init__(self, game: str, num_envs: int, *, seed: Optional[int] = None,
                 threads: Optional[int] = None, **options: Any) -> None:
        self._vec = tavlix_rl.VectorEnv(game, num_envs, seed=seed, threads=threads, **options)
        vec = self._vec
        self.num_envs = vec.num_envs
        shape = tuple(vec.observation_shape)
        low, high = observation_bounds(game, shape)
        self.single_observation_space = spaces.Box(low, high, shape, _FLOAT32)
        self.single_action_space = Discrete(vec.num_actions)
        self.observation_space = gymnasium.vector.utils.batch_space(self.single_observation_space,
                                                                    self.num_envs)
        self.action_space = gymnasium.vector.utils.batch_space(self.single_action_space, self.num_envs)
        self._rows = np.arange(self.num_envs)

    @property
    def native(self) -> Any:
        """The tavlix_rl.VectorEnv underneath."""
        return self._vec

    def _info(self, info: Dict[str, np.ndarray]) -> Dict[str, Any]:
        info["action_mask"] = info["legal_action_mask"].view(_INT8)
        info["rewards"] = self._vec.rewards
        return info

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[Dict[str, Any]] = None) -> Tuple[np.ndarray, Dict[str, Any]]:
        """Resets every environment; `options` is accepted for the API and
        unused."""
        observations, info = self._vec.reset(seed=seed)
        super().reset(seed=seed)
        return observations, self._info(info)

    def step(self, actions: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, Dict[str, Any]]:
        movers = self._vec.current_player.copy()
        observations, rewards, terminated, truncated, info = self._vec.step(actions)
        moved = movers >= 0
        reward = np.where(moved, rewards[self._rows, np.maximum(movers, 0)], 0.0)
        return observations, reward, terminated, truncated, self._info(info)

    def sample_actions(self) -> np.ndarray:
        return self._vec.sample_actions()

    def close_extras(self, **kwargs: Any) -> None:
        self._vec.close()

_IDS = {
    "tictactoe": ("tavlix/TicTacToe-v0", TicTacToeEnv),
    "blackjack": ("tavlix/Blackjack-v0", BlackjackEnv),
    "checkers": ("tavlix/Checkers-v0", CheckersEnv),
    "chess": ("tavlix/Chess-v0", ChessEnv),
    "poker": ("tavlix/Poker-v0", PokerEnv),
}

# The ids registered, for the games tavlix_rl offers.
ENV_IDS: Dict[str, str] = {}


def _register() -> None:
    for name in tavlix_rl.names():
        if name not in _IDS:
            continue
        env_id, cls = _IDS[name]
        ENV_IDS[name] = env_id
        if env_id not in gymnasium.registry:
            # Ready to play from construction and passing check_env, these
            # environments need neither of the wrappers gymnasium.make adds
            # by default (one refusing step before reset, one checking the
            # first calls), which cost more per step than the adapter;
            # make(..., disable_env_checker=False) brings the checker back.
            gymnasium.register(id=env_id, entry_point=f"{__name__}:{cls.__name__}",
                               order_enforce=False, disable_env_checker=True)


_register()
