"""Two policies against each other in many games of tic-tac-toe or
checkers, played by rollout workers on a Ray cluster; prints each policy's
win rate with its 95% confidence interval.

    python examples/ray_selfplay.py                      # a local cluster
    python examples/ray_selfplay.py --address auto       # the running cluster
    python examples/ray_selfplay.py --game checkers --policies random random

Each policy plays both seats: env g gives seat s to policy (s + g) mod 2.
"""

import argparse
import math
import time
from typing import List, Optional, Sequence

import tavlix_rl.ray as tray

# Steps per game, autoreset step included, that a run is sized by: at most
# 10 in tic-tac-toe; random checkers games take about 90 plies, some far more.
STEPS_PER_GAME = {"tictactoe": 10, "checkers": 160}


def parse(argv: Optional[Sequence[str]] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--game", choices=sorted(STEPS_PER_GAME), default="tictactoe")
    parser.add_argument("--policies", nargs=2, default=None, metavar=("FIRST", "SECOND"),
                        help="'random' or 'expert' (tic-tac-toe); default expert random "
                             "for tic-tac-toe, random random for checkers")
    parser.add_argument("--games", type=int, default=20000, help="at least this many games")
    parser.add_argument("--envs", type=int, default=1024, help="envs in all, split among workers")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--address", default=None,
                        help="'auto' or host:port of a running cluster; default: a local one")
    return parser.parse_args(argv)


def main(argv: Optional[Sequence[str]] = None) -> "tray.Summary":
    args = parse(argv)
    policies: List[str] = args.policies or (["expert", "random"] if args.game == "tictactoe"
                                 else ["random", "random"])
    envs = min(args.envs, args.games)
    steps = math.ceil(args.games / envs) * STEPS_PER_GAME[args.game]
    start = time.perf_counter()
    summary = tray.evaluate(args.game, envs, steps, policies, num_workers=args.workers,
                            seed=args.seed, address=args.address, rotate_seats=True)
    elapsed = time.perf_counter() - start
    print(f"{args.game}: {summary.num_episodes} games on {args.workers} workers in "
          f"{elapsed:.1f} s (starting the workers included)")
    for index, name in enumerate(policies):
        rate, low, high = summary.win_rate(index)
        print(f"  policy {index} ({name}) wins {rate:6.1%}  [95% CI {low:.1%} .. {high:.1%}]")
    rate, low, high = summary.draw_rate()
    print(f"  draws               {rate:6.1%}  [95% CI {low:.1%} .. {high:.1%}]")
    for seat in range(summary.num_players):
        rate, low, high = summary.seat_win_rate(seat)
        print(f"  seat {seat} wins         {rate:6.1%}  [95% CI {low:.1%} .. {high:.1%}]")
    return summary


if __name__ == "__main__":
    main()
