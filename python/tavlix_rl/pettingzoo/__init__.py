"""PettingZoo AEC environments over the tavlix_rl games (``pip install
tavlix[pettingzoo]``)::

    from tavlix_rl.pettingzoo import tictactoe_v0
    env = tictactoe_v0.env(render_mode="ansi")
    env.reset(seed=42)
    for agent in env.agent_iter():
        observation, reward, termination, truncation, info = env.last()
        if termination or truncation:
            action = None
        else:
            mask = observation["action_mask"]
            action = env.action_space(agent).sample(mask)
        env.step(action)

Modules ``tictactoe_v0``, ``blackjack_v0``, ``checkers_v0``, ``chess_v0``
and ``poker_v0``; each has ``env(**options)``, wrapped as PettingZoo's
classic games are (an illegal action ends the game with -1 for the agent
that took it; an action outside the space fails an assertion; calls out of
order are refused), and ``raw_env(**options)`` without the wrappers, where
an illegal action raises :class:`tavlix_rl.IllegalActionError` and changes
nothing. Options are the native environment's (blackjack ``n_players``;
poker ``n_players`` and ``persistent_stacks``; checkers and chess
``max_plies``) and ``render_mode`` (None or "ansi": ``render()`` returns the
text board).

Agents are "player_0" to "player_{n-1}", the native players in order.
Observations are dicts: "observation", the native float32 array from that
agent's point of view, and "action_mask", int8, 1 exactly for the actions
legal now for the agent to act (all 0 for every other agent and once the
episode is over). Rewards reach every agent on every step (two-player
games +1 / -1 at the end; blackjack and poker each seat's net chips), and
``last()`` gives each agent its sum since it last acted. When the episode
ends every agent is terminated (or truncated, at a length limit) and takes
a final ``step(None)``; the native environment's extra keys of that step
(blackjack "dealer_value", chess "verdict") are in every agent's info.
``reset(seed=s)`` seeds the native environment: the same seed and actions
give the same episode.

Where PettingZoo has a registry (1.28 on), importing this package also
registers the wrapped environments there as "tavlix/tictactoe-v0" and so
on, for ``pettingzoo.make("aec", "tavlix/chess-v0")``.
"""

# PettingZoo ships no type information (no py.typed).
from typing import List

import pettingzoo as _pettingzoo  # type: ignore[import-untyped, unused-ignore]

from . import blackjack_v0, checkers_v0, chess_v0, poker_v0, tictactoe_v0

__all__ = ["tictactoe_v0", "blackjack_v0", "checkers_v0", "chess_v0", "poker_v0", "REGISTERED_IDS"]

# The ids registered with PettingZoo's registry (none where it has none).
REGISTERED_IDS: List[str] = []
if hasattr(_pettingzoo, "register") and hasattr(_pettingzoo, "aec_registry"):
    for _name in ("tictactoe", "blackjack", "checkers", "chess", "poker"):
        _id = f"tavlix/{_name}-v0"
        if _id not in _pettingzoo.aec_registry:
            _pettingzoo.register("aec", _id, entry_point=f"{__name__}.{_name}_v0:env")
        REGISTERED_IDS.append(_id)
