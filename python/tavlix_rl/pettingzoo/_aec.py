"""The AEC environment shared by every game: a thin layer over one native
tavlix_rl environment."""

from __future__ import annotations

import itertools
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
from tavlix_rl import IllegalActionError
from tavlix_rl.gymnasium import Discrete, observation_bounds

_INT8 = np.dtype(np.int8)
_FLOAT32 = np.dtype(np.float32)


class TavlixAEC(AECEnv):  # type: ignore[misc, type-arg, unused-ignore]
    """One tavlix_rl game as a PettingZoo AEC environment. Agents are
    "player_0" to "player_{n-1}", the native environment's players in
    order; subclasses name the game and its options."""

    metadata: Dict[str, Any] = {"render_modes": ["ansi"], "name": "", "is_parallelizable": False,
                                "render_fps": 4}
    game: str = ""

    def __init__(self, render_mode: Optional[str] = None, **options: Any) -> None:
        super().__init__()
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None or 'ansi', not {render_mode!r}")
        self.render_mode = render_mode
        self._game = tavlix_rl.make(self.game, **options)
        game = self._game
        self.possible_agents: List[str] = [f"player_{i}" for i in range(game.num_players)]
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
        self._skip_agent_selection: Optional[str] = None
        self._start()

    @property
    def native(self) -> Any:
        """The tavlix_rl environment underneath."""
        return self._game

    def observation_space(self, agent: str) -> spaces.Space:  # type: ignore[type-arg]
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space:  # type: ignore[type-arg]
        return self.action_spaces[agent]

    def _start(self) -> None:
        agents = self.possible_agents[:]
        self.agents = agents
        self.rewards = self._zeros.copy()
        self._cumulative_rewards = self._zeros.copy()
        self.terminations = self._falses.copy()
        self.truncations = self._falses.copy()
        # A loop: a comprehension is a call of its own, the dearest part of
        # a reset.
        infos: Dict[str, Dict[str, Any]] = {}
        for agent in agents:
            infos[agent] = {}
        self.infos = infos
        self.agent_selection = agents[self._game.current_player]
        self._rewarded = False

    def reset(self, seed: Optional[int] = None, options: Optional[Dict[str, Any]] = None) -> None:
        """Starts an episode; `seed` seeds the native environment (see
        tavlix_rl), `options` is accepted for the API and unused."""
        self._game.reset(seed)
        self._start()

    def agent_iter(self, max_iter: int = 2**63) -> Iterator[str]:  # type: ignore[override, unused-ignore]
        """The agents in turn, as AECEnv.agent_iter yields them (while any
        agent is left, at most `max_iter`), from a generator: fewer calls
        per turn."""
        while max_iter > 0 and self.agents:
            max_iter -= 1
            yield self.agent_selection

    def observe(self, agent: str) -> Dict[str, np.ndarray]:
        game = self._game
        seat = self._seat[agent]
        # Only the agent to act has legal actions; a wrapper may also have
        # ended the episode (terminating everyone) before the game did.
        # Once the game is over the native mask is all 0, and cheaper than
        # a new array of zeros.
        to_act = game.current_player
        if to_act < 0 or (seat == to_act and not self.terminations.get(agent, True)):
            mask = game.legal_action_mask_int8()
        else:
            mask = np.zeros(self._actions, _INT8)
        return {"observation": game.observation(seat), "action_mask": mask}

    def last(self, observe: bool = True) -> Tuple[Optional[Dict[str, np.ndarray]], float, bool, bool,
                                                  Dict[str, Any]]:
        # The call every agent makes on every turn, so observe() is written
        # out for its common case: an agent selected and not done is the
        # player to act (step() and reset() select no other), whose view
        # and mask the native calls without a player give.
        agent = self.agent_selection
        terminated = self.terminations[agent]
        truncated = self.truncations[agent]
        observation: Optional[Dict[str, np.ndarray]] = None
        if observe:
            game = self._game
            if not (terminated or truncated):
                observation = {"observation": game.observation(),
                               "action_mask": game.legal_action_mask_int8()}
            elif game.current_player < 0:
                # The game is over: the native mask is all 0.
                observation = {"observation": game.observation(self._seat[agent]),
                               "action_mask": game.legal_action_mask_int8()}
            else:
                observation = self.observe(agent)
        return observation, self._cumulative_rewards[agent], terminated, truncated, self.infos[agent]

    def step(self, action: Any) -> None:
        agent = self.agent_selection
        if self.terminations[agent] or self.truncations[agent]:
            self._was_dead_step(action)
            return
        game = self._game
        # An illegal action raises tavlix_rl.IllegalActionError and changes
        # nothing; env() turns it into a loss instead.
        game.step(action)
        seat = game.current_player
        if seat >= 0 and not self._rewards_midway:
            # Nothing is paid before the last step: every reward and
            # cumulative reward is still the reset's 0.
            self.agent_selection = self.possible_agents[seat]
            return
        self._settle(agent, seat)

    def _settle(self, agent: str, seat: int) -> None:
        """The rest of a step that may pay: rewards to every agent, then
        the next agent, or, when the episode is over, everyone done."""
        game = self._game
        self._cumulative_rewards[agent] = 0.0
        rewards = game.rewards
        if any(rewards):
            self.rewards = dict(zip(self.agents, rewards))
            cumulative = self._cumulative_rewards
            for name, reward in self.rewards.items():
                cumulative[name] += reward
            self._rewarded = True
        elif self._rewarded:
            self.rewards = dict.fromkeys(self.agents, 0.0)
            self._rewarded = False
        if seat >= 0:
            self.agent_selection = self.possible_agents[seat]
            return
        # The episode is over for everyone: each agent takes its final
        # step(None) in turn, the next seat after the mover first.
        agents = self.agents
        if game.terminated:
            self.terminations = dict.fromkeys(agents, True)
        if game.truncated:
            self.truncations = dict.fromkeys(agents, True)
        info = game.info
        if info:
            infos = {}
            for name in agents:
                infos[name] = dict(info)
            self.infos = infos
        self.agent_selection = agents[(self._seat[agent] + 1) % len(agents)]

    def _was_dead_step(self, action: Any) -> None:
        """AECEnv._was_dead_step, the same rule without its passes over
        the agents: the done agent leaves every dict and `agents`; the next
        done agent is selected (the agent selected before the first of
        these steps once none is left) and the remaining rewards are 0."""
        if action is not None:
            raise ValueError("when an agent is dead, the only valid action is None")
        agent = self.agent_selection
        terminations = self.terminations
        truncations = self.truncations
        del terminations[agent], truncations[agent], self.rewards[agent]
        del self._cumulative_rewards[agent], self.infos[agent]
        agents = self.agents
        agents.remove(agent)
        for name in agents:
            if terminations[name] or truncations[name]:
                if self._skip_agent_selection is None:
                    self._skip_agent_selection = agent
                self.agent_selection = name
                break
        else:
            if self._skip_agent_selection is not None:
                self.agent_selection = self._skip_agent_selection
            self._skip_agent_selection = None
        rewards = self.rewards
        for name in rewards:
            rewards[name] = 0

    def render(self) -> Optional[str]:  # type: ignore[override, unused-ignore]
        if self.render_mode is None:
            gymnasium.logger.warn(
                "render() called without a render_mode; make the environment with render_mode='ansi'")
            return None
        return str(self._game.render())

    def close(self) -> None:
        pass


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

    def reset(self, seed: Optional[int] = None, options: Optional[Dict[str, Any]] = None) -> None:
        self._has_reset = True
        self._has_updated = True
        raw = self._raw
        raw.reset(seed, options)
        # From now on last() has nothing to refuse: the environment's own,
        # found on the instance, saves a call on every turn.
        self.last = raw.last  # type: ignore[method-assign]

    def agent_iter(self, max_iter: int = 2**63) -> Iterator[str]:  # type: ignore[override, unused-ignore]
        if not self._has_reset:
            EnvLogger.error_agent_iter_before_reset()
        # OrderEnforcingWrapper's iterator: at most `max_iter` turns while
        # any agent is left, each only after a step() or reset(); a refused
        # turn raises and the iteration can go on after the step. Written
        # as generators, which cost far less per turn than a class with
        # __next__: chain takes the next generator once one has raised.
        raw = self._raw
        left = [max_iter]
        refused = [False]

        def turns() -> Iterator[str]:
            count = left[0]
            while count > 0 and raw.agents:
                count -= 1
                if not self._has_updated:
                    left[0] = count
                    refused[0] = True
                    raise AssertionError("need to call step() or reset() in a loop over `agent_iter`")
                self._has_updated = False
                yield raw.agent_selection

        def runs() -> Iterator[Iterator[str]]:
            yield turns()
            while refused[0]:
                refused[0] = False
                yield turns()

        return itertools.chain.from_iterable(runs())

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
        # A plain int is in the space exactly when the game takes it, and a
        # step the game refuses changes nothing: a live agent's int action
        # is tried first, TavlixAEC.step written out, and the wrappers'
        # checks are applied only to what the game refuses, to a done
        # agent's step and to any other type of action.
        if type(action) is int and self._has_reset:
            self._has_updated = True
            raw = self._raw
            agent = raw.agent_selection
            game = raw._game
            try:
                played = not (raw.terminations[agent] or raw.truncations[agent])
                if played:
                    game.step(action)
            except Exception:
                played = False
            if played:
                seat = game.current_player
                if seat >= 0 and not raw._rewards_midway:
                    raw.agent_selection = raw.possible_agents[seat]
                else:
                    raw._settle(agent, seat)
                return
        elif action is None and self._has_reset:
            # A done agent's last step, checked as _checked_step does.
            self._has_updated = True
            raw = self._raw
            if raw.agents:
                agent = raw.agent_selection
                if raw.terminations[agent] or raw.truncations[agent]:
                    raw._was_dead_step(None)
                    return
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


for _name in _NEED_RESET:
    setattr(StandardWrappers, _name, _forwarded(_name, True))
for _name in _PASSED:
    setattr(StandardWrappers, _name, _forwarded(_name, False))


def wrap(env: TavlixAEC) -> AECEnv:  # type: ignore[type-arg, unused-ignore]
    """`env` as PettingZoo's classic games come: with the rules of its
    standard wrappers (see StandardWrappers), -1 for an illegal action."""
    return StandardWrappers(env, illegal_reward=-1)
