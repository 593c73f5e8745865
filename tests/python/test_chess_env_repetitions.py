"""The chess environment's repetition count (plane 17, verdict 3) against a
count kept here from the observations alone: a position is its sixteen
piece, turn and castling planes as White sees them, and its count is how
often those planes have been shown since the episode began."""

import random

import numpy as np
import pytest

import tavlix_rl


def chess_action(text):
    """'e2e4' -> 64 * from + to, row 0 being rank 8."""
    def square(name):
        return 8 * (8 - int(name[1])) + "abcdefgh".index(name[0])
    return 64 * square(text[:2]) + square(text[2:])


# The planes of a position but the turn plane, which a finished game shows
# empty: the side to move follows from the number of plies played.
POSITION_PLANES = [p for p in range(17) if p != 12]


def position_key(env, plies):
    return env.observation(0)[POSITION_PLANES].tobytes(), plies % 2


def check_counts(env, choose, plies, played=0):
    """Steps `env` with choose(env, ply) after `played` plies, checking the
    count of every position shown; returns the counts."""
    key = position_key(env, played)
    seen = {key: 1}
    for ply in range(plies):
        count = seen[key]
        assert env.observation(0)[17].min() == env.observation(0)[17].max() == count, ply
        assert env.observation(1)[17].max() == count, ply
        if env.terminated or env.truncated:
            break
        env.step(choose(env, ply))
        key = position_key(env, played + ply + 1)
        seen[key] = seen.get(key, 0) + 1
    return seen


# Openings (some giving up the castle rights, so nothing before them recurs),
# then one lap of each side repeated: the two laps' lengths have a long
# common multiple, so the position after the opening first recurs after
# 2 * lcm plies and the game ends on its third occurrence.
LAPS = [
    pytest.param(["h2h4", "h7h5", "h1h3", "h8h6"],
                 ["h3g3", "g3f3", "f3e3", "e3d3", "d3h3"],
                 ["b8a6", "a6b4", "b4c6", "c6b8"], 20, id="rook five, knight four"),
    pytest.param(["h2h4", "h7h5", "h1h3", "h8h6"],
                 ["h3g3", "g3f3", "f3e3", "e3h3"],
                 ["g8f6", "f6g8"], 4, id="rook four, knight two"),
    pytest.param([], ["g1f3", "f3g1"], ["g8f6", "f6g8"], 2, id="knights only"),
    pytest.param(["h2h4", "h7h5", "h1h3", "h8h6"],
                 ["h3g3", "g3f3", "f3h3"],
                 ["b8a6", "a6b4", "b4c6", "c6b8"], 12, id="rook three, knight four"),
]


@pytest.mark.parametrize("opening, white_lap, black_lap, rounds", LAPS)
def test_long_reversible_runs_count_every_earlier_position(opening, white_lap, black_lap, rounds):
    env = tavlix_rl.make("chess")
    env.reset(seed=0)
    for text in opening:
        env.step(chess_action(text))
    start = position_key(env, len(opening))
    laps = []
    # Two full periods bring the position after the opening back twice.
    for turn in range(2 * 2 * rounds):
        laps.append(white_lap[(turn // 2) % len(white_lap)] if turn % 2 == 0
                    else black_lap[(turn // 2) % len(black_lap)])
    seen = check_counts(env, lambda env, ply: chess_action(laps[ply]), len(laps) + 1, len(opening))
    # The position after the opening came back twice, the third time ending
    # the game on the last ply of the second repetition.
    assert env.terminated and env.info == {"verdict": 3}
    assert seen[start] == 3
    assert len(seen) == 2 * rounds


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5, 6])
def test_random_games_count_as_the_observations_do(seed):
    env = tavlix_rl.make("chess", max_plies=1500)
    env.reset(seed=seed)
    rng = random.Random(seed)
    check_counts(env, lambda env, ply: rng.choice(list(env.legal_actions())), 1501)
