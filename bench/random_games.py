"""The harness shared by the benchmarks of games played to the end: random
legal actions from a seed, the same for the module and for plain Python."""

import random
import time


def play(engine, games, rng):
    """Plays `games` games after a reset each; returns the steps taken. The
    pick is one cheap uniform draw, so the harness costs little next to the
    engines it compares."""
    uniform = rng.random
    steps = 0
    for _ in range(games):
        engine.reset()
        done = False
        while not done:
            actions = engine.legal_actions()
            _, _, done = engine.step(actions[int(uniform() * len(actions))])
            steps += 1
    return steps


def steps_per_second(engine, games, seed, repeat):
    """The best of `repeat` runs of the same games, as timeit does: the
    fastest run is the one least disturbed by the rest of the machine."""
    best = 0.0
    for _ in range(repeat):
        rng = random.Random(seed)
        start = time.perf_counter()
        steps = play(engine, games, rng)
        best = max(best, steps / (time.perf_counter() - start))
    return best
