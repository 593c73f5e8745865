"""``python -m tavlix_rl``: a short, seeded game of each kind, printed.

Every game is played by uniform random moves drawn from one seeded
generator, so the output is the same on every run; the board (the
environment's ``render()`` text) is printed at the end of each episode, with
every player's return. Long games (checkers, chess) are cut at a few dozen
plies through ``max_plies`` so that the listing stays short.
"""

import random
import sys
from typing import Any, Dict, List, Optional, Tuple

import tavlix_rl

SEED = 7
# (game, options): the five kinds, each short enough to read at a glance.
GAMES: List[Tuple[str, Dict[str, Any]]] = [
    ("tictactoe", {}),
    ("blackjack", {"n_players": 2}),
    ("checkers", {"max_plies": 40}),
    ("chess", {"max_plies": 40}),
    ("poker", {"n_players": 3}),
]


def play(name: str, options: Dict[str, Any], seed: int) -> List[str]:
    """One episode of `name`, random moves from `seed`; the lines to print."""
    env = tavlix_rl.make(name, **options)
    env.reset(seed=seed)
    rng = random.Random(seed)
    plies = 0
    while not (env.terminated or env.truncated):
        env.step(rng.choice(env.legal_actions()))
        plies += 1
    ending = "truncated" if env.truncated else "terminated"
    returns = ", ".join(f"{value:g}" for value in env.returns())
    return [f"== {name} ({plies} actions, {ending}; returns {returns})",
            env.render().rstrip("\n"), ""]


def main(argv: Optional[List[str]] = None) -> int:
    if argv is None:
        argv = sys.argv[1:]
    if argv:
        print("usage: python -m tavlix_rl (plays a seeded game of each kind; no arguments)",
              file=sys.stderr)
        return 2
    for name, options in GAMES:
        print("\n".join(play(name, options, SEED)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
