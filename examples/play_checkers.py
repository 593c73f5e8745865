"""Checkers: a greedy player (takes whenever it can, prefers crowning) against
a random one, one game shown move by move, then a tally of more games."""

from __future__ import annotations

import random

import checkers

NAMES = {0: "greedy (r)", 1: "random (b)"}


def square_name(square: int) -> str:
    """The square's name on the printed board: file letter, then rank."""
    row = square // 4
    column = 2 * (square % 4) + row % 2
    return f"{chr(ord('A') + column)}{row + 1}"


def move_name(action: int) -> str:
    return f"{square_name(action // 32)}-{square_name(action % 32)}"


def greedy_action(engine: checkers.CheckersEngine, rng: random.Random) -> int:
    """Any capture is already compulsory; among the moves, prefer one that
    lands on the far row (row 7 for player 1), then any at random."""
    actions = engine.legal_actions()
    crowning = [a for a in actions if (a % 32) // 4 == 7]
    return rng.choice(crowning or actions)


def play_game(engine: checkers.CheckersEngine, rng: random.Random, show: bool = False,
              cap: int = 2000) -> int | None:
    """One game from the start. Returns the winner's index, or None at the cap."""
    engine.reset()
    for _ in range(cap):
        mover = engine.to_play()
        action = greedy_action(engine, rng) if mover == 0 else rng.choice(engine.legal_actions())
        _, reward, done = engine.step(action)
        if show:
            print(f"{NAMES[mover]} plays {move_name(action)}", flush=True)
        if done:
            if show:
                engine.print()
            return mover
    return None


def main(games: int = 50, seed: int | None = None) -> None:
    rng = random.Random(seed)
    engine = checkers.CheckersEngine()
    print("the starting position:", flush=True)
    engine.print()
    winner = play_game(engine, rng, show=True)
    print("winner:", NAMES[winner] if winner is not None else "nobody (step cap)", flush=True)
    tally = dict.fromkeys([*NAMES.values(), "cap"], 0)
    for _ in range(games):
        winner = play_game(engine, rng)
        tally[NAMES[winner] if winner is not None else "cap"] += 1
    print(f"over {games} more games: {tally}")


if __name__ == "__main__":
    main()
