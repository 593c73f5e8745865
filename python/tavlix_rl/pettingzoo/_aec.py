"""The AEC environment shared by every game: a thin layer over one native
tavlix_rl environment."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List, Optional, Tuple

import gymnasium
import numpy as np
from gymnasium import spaces
# PettingZoo ships no type information (no py.typed): its names are Any
# here, and what depends on that is ignored where it is used.
from pettingzoo import AECEnv  # type: ignore[import-untyped, unused-ignore]
from pettingzoo.utils import wrappers  # type: ignore[import-untyped, unused-ignore]
from pettingzoo.utils.env_logger import EnvLogger  # type: ignore[import-untyped, unused-ignore]

import tavlix_rl
from tavlix_rl import _native
from tavlix_rl import IllegalActionError
from tavlix_rl.gymnasium import Discrete, observation_bounds

_INT8 = np.dtype(np.int8)
_FLOAT32 = np.dtype(np.float32)


class TavlixAEC(_native.AECCore, AECEnv):  # type: ignore[misc, type-arg, unused-ignore]
    """One tavlix_rl game as a PettingZoo AEC environment. Agents are
    "player_0" to "player_{n-1}", the native environment's players in
    order; subclasses name the game and its options.

    The bookkeeping of the AEC protocol (the attributes PettingZoo reads
    and wrappers edit, and last, step, reset, observe, agent_iter) is the
    native base class's: the Python rules it follows cost several
    dictionary updates and calls per turn."""

    metadata: Dict[str, Any] = {"render_modes": ["ansi"], "name": "", "is_parallelizable": False,
                                "render_fps": 4}
    game: str = ""

    def __init__(self, render_mode: Optional[str] = None, **options: Any) -> None:
        AECEnv.__init__(self)
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None or 'ansi', not {render_mode!r}")
        self.render_mode = render_mode
        self._game = tavlix_rl.make(self.game, **options)
        game = self._game
        self.possible_agents = [f"player_{i}" for i in range(game.num_players)]
        self._seat = {agent: seat for seat, agent in enumerate(self.possible_agents)}
        self._actions = game.num_actions
        shape = tuple(game.observation_shape)
        low, high = observation_bounds(self.game, shape)
        # One space object per agent, so that each can be seeded on its own.
        self.observation_spaces = {
            agent: spaces.Dict({
                "observation": spaces.Box(low, high, shape, _FLOAT32),
                "action_mask": spaces.Box(0, 1, (self._actions,), _INT8),
            })
            for agent in self.possible_agents
        }
        self.action_spaces = {agent: Discrete(self._actions) for agent in self.possible_agents}
        # The games reward only the step that ends an episode, but for poker
        # with persistent stacks, which pays at the end of every hand.
        self._rewards_midway = bool(options.get("persistent_stacks"))
        # Each episode's dicts are copies of these (copying a dict is
        # several times cheaper than building one).
        self._zeros = dict.fromkeys(self.possible_agents, 0.0)
        self._falses = dict.fromkeys(self.possible_agents, False)
        self._skip_agent_selection = None
        self._start()

    @property
    def native(self) -> Any:
        """The tavlix_rl environment underneath."""
        return self._game

    def observation_space(self, agent: str) -> spaces.Space:  # type: ignore[type-arg]
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space:  # type: ignore[type-arg]
        return self.action_spaces[agent]

    def render(self) -> Optional[str]:  # type: ignore[override, unused-ignore]
        if self.render_mode is None:
            gymnasium.logger.warn(
                "render() called without a render_mode; make the environment with render_mode='ansi'")
            return None
        return str(self._game.render())

    def close(self) -> None:
        pass

    # Copies and pickles carry the native base's attributes beside the
    # instance dict (the native environment first: the others need it).
    def __getstate__(self) -> Tuple[Dict[str, Any], Dict[str, Any]]:
        core: Dict[str, Any] = {}
        for name in _CORE_STATE:
            try:
                core[name] = getattr(self, name)
            except AttributeError:
                pass
        return dict(self.__dict__), core

    def __setstate__(self, state: Any) -> None:
        # A plain dict is the state of an environment pickled when every
        # attribute was an instance attribute.
        attributes, core = state if isinstance(state, tuple) else ({}, state)
        self.__dict__.update(attributes)
        for name, value in core.items():
            setattr(self, name, value)


_CORE_STATE = ("_game", "possible_agents", "_seat", "_zeros", "_falses", "agents", "rewards",
               "_cumulative_rewards", "terminations", "truncations", "infos", "agent_selection",
               "_skip_agent_selection", "_fallback", "_rewarded", "_rewards_midway", "_has_updated")


# What OrderEnforcingWrapper refuses to show before the first reset.
_NEED_RESET = ("agents", "rewards", "terminations", "truncations", "infos", "agent_selection")
_PASSED = ("possible_agents", "_cumulative_rewards")


def _forwarded(name: str, check_reset: bool) -> property:
    if check_reset:
        def get(self: Any) -> Any:
            if not self._has_reset:
                raise AttributeError(f"{name} cannot be accessed before reset")
            return getattr(self._raw, name)
    else:
        def get(self: Any) -> Any:
            return getattr(self._raw, name)
    return property(get)


class StandardWrappers(wrappers.OrderEnforcingWrapper):  # type: ignore[misc, type-arg, unused-ignore]
    """What PettingZoo's classic games are wrapped in, in one layer:
    TerminateIllegalWrapper (an illegal action ends the game for every
    agent, with `illegal_reward` to the agent that took it and 0 to the
    others), AssertOutOfBoundsWrapper (an action outside the space fails
    an assertion) and OrderEnforcingWrapper (calls before reset are
    refused), each rule as those wrappers apply it.

    Stacked, the three cost far more than the environment itself: every
    attribute an agent reads on its turn goes through a failed lookup at
    each level. Here they are read from the environment directly, and an
    illegal action is the one the environment refuses (exactly the
    actions outside its mask)."""

    def __init__(self, env: TavlixAEC, illegal_reward: float = -1) -> None:
        self._raw = env
        self._illegal_value = illegal_reward
        super().__init__(env)
        # What the environment's ordered step leaves to these rules.
        env._fallback = self._checked_step

    # OrderEnforcingWrapper's flag (a step or reset since the last turn),
    # kept in the environment, whose ordered turns and step read and set it.
    @property
    def _has_updated(self) -> bool:
        return self._raw._has_updated

    @_has_updated.setter
    def _has_updated(self, value: bool) -> None:
        self._raw._has_updated = bool(value)

    def reset(self, seed: Optional[int] = None, options: Optional[Dict[str, Any]] = None) -> None:
        self._has_reset = True
        self._raw._ordered_reset(seed, options)
        self._bind()

    def _bind(self) -> None:
        # Once reset, nothing is refused for want of a reset: the
        # environment's own methods, found on the instance, save a call on
        # every turn. The ordered ones keep the order of turns and steps;
        # the ordered step takes a live agent's legal int action and a done
        # agent's None, and leaves the rest to _checked_step.
        raw = self._raw
        self.last = raw.last  # type: ignore[method-assign]
        self.step = raw._ordered_step  # type: ignore[method-assign]
        self.reset = raw._ordered_reset  # type: ignore[method-assign]
        self.agent_iter = raw._ordered_turns  # type: ignore[method-assign]

    def agent_iter(self, max_iter: int = 2**63) -> Iterator[str]:  # type: ignore[override, unused-ignore]
        if not self._has_reset:
            EnvLogger.error_agent_iter_before_reset()
        # OrderEnforcingWrapper's iterator: at most `max_iter` turns while
        # any agent is left, each only after a step() or reset(); a refused
        # turn raises and the iteration can go on after the step.
        return self._raw._ordered_turns(max_iter)

    def last(self, observe: bool = True) -> Tuple[Optional[Dict[str, np.ndarray]], float, bool, bool,
                                                  Dict[str, Any]]:
        if not self._has_reset:
            raise AttributeError("agent_selection cannot be accessed before reset")
        return self._raw.last(observe)

    def observe(self, agent: str) -> Optional[Dict[str, np.ndarray]]:
        if not self._has_reset:
            EnvLogger.error_observe_before_reset()
        return self._raw.observe(agent)

    def step(self, action: Any) -> None:
        # Reached before the first reset (the ordered step replaces it on
        # the instance from then on): refused as _checked_step refuses it.
        if self._has_reset:
            self._raw._ordered_step(action)
        else:
            self._checked_step(action)

    def _checked_step(self, action: Any) -> None:
        if not self._has_reset:
            EnvLogger.error_step_before_reset()
        raw = self._raw
        self._has_updated = True
        if not raw.agents:
            EnvLogger.warn_step_after_terminated_truncated()
            return
        agent = raw.agent_selection
        done = raw.terminations[agent] or raw.truncations[agent]
        # Raised, not asserted, so that it holds under python -O too.
        if not ((action is None and done) or (type(action) is int and 0 <= action < raw._actions)
                or raw.action_space(agent).contains(action)):
            raise AssertionError("action is not in action space")
        if done:
            raw._was_dead_step(action)
            return
        try:
            raw.step(action)
        except IllegalActionError:
            EnvLogger.warn_on_illegal_move()
            raw._cumulative_rewards[agent] = 0
            raw.terminations = dict.fromkeys(raw.agents, True)
            raw.truncations = dict.fromkeys(raw.agents, True)
            raw.rewards = dict.fromkeys(raw.truncations, 0)
            raw.rewards[agent] = float(self._illegal_value)
            raw._accumulate_rewards()
            raw._deads_step_first()

    def __str__(self) -> str:
        return str(self.env)

    # A copy binds its own environment's methods, not the original's.
    def __getstate__(self) -> Dict[str, Any]:
        state = dict(self.__dict__)
        for name in ("last", "step", "reset", "agent_iter"):
            state.pop(name, None)
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)
        if self._has_reset:
            self._bind()


for _name in _NEED_RESET:
    setattr(StandardWrappers, _name, _forwarded(_name, True))
for _name in _PASSED:
    setattr(StandardWrappers, _name, _forwarded(_name, False))


def wrap(env: TavlixAEC) -> AECEnv:  # type: ignore[type-arg, unused-ignore]
    """`env` as PettingZoo's classic games come: with the rules of its
    standard wrappers (see StandardWrappers), -1 for an illegal action."""
    return StandardWrappers(env, illegal_reward=-1)
