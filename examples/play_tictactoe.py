"""Tic-tac-toe: the built-in expert against a random player, a few games."""

from __future__ import annotations

import random

from tavlix import TictactoeEngine

NAMES = {0: "random", 1: "expert"}


def play_game(engine: TictactoeEngine, rng: random.Random, show: bool = False) -> int | None:
    """One game after a reset: public player 0 (random) moves first and
    public player 1 is the expert. Returns the winner's number, or None."""
    engine.reset()
    done = False
    while not done:
        mover = engine.to_play()
        action = engine.expert_action() if mover == 1 else rng.choice(engine.legal_actions())
        _, reward, done = engine.step(action)
        if show:
            print(f"{NAMES[mover]} plays {action}", flush=True)
    if show:
        engine.print()
    return mover if reward == 1.0 else None


def main(games: int = 100, seed: int | None = None) -> None:
    rng = random.Random(seed)
    engine = TictactoeEngine()
    print("one game, expert (O) against random (X):")
    winner = play_game(engine, rng, show=True)
    print("winner:", NAMES[winner] if winner is not None else "nobody (draw)")
    tally = {"expert": 0, "random": 0, "draw": 0}
    for _ in range(games):
        winner = play_game(engine, rng)
        tally[NAMES[winner] if winner is not None else "draw"] += 1
    print(f"over {games} more games: {tally}")


if __name__ == "__main__":
    main()
