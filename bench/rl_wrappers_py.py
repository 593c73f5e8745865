"""Random play through tavlix_rl's Gymnasium and PettingZoo environments,
beside the native tavlix_rl environments they sit on and beside the peers a
user would pick instead: PettingZoo's tictactoe_v3, chess_v6 and
texas_holdem_no_limit_v6 and Gymnasium's Blackjack-v1. All side by side in
one run, round-robin, best of several runs; decisions (plies) per second.

Every loop plays whole games as its users write them and picks each action
with the same cheap uniform draw from the action mask the environment
gives: the native loop mask, step, observation; PettingZoo last, step;
Gymnasium step, with the mask from info, once through gymnasium.make
(whose own wrappers cost a few calls per step) and once without.
Gymnasium's Blackjack-v1 (through gymnasium.make) offers no mask: its two
actions are drawn directly. In our Gymnasium environments the other seats
are played inside `step` by a random policy (a draw from legal_actions(),
no observation) whose moves count as decisions too.

Each of our rows is compared with the native loop doing the same work: in
PettingZoo every seat reads its observation and mask on its turn, as in
the plain native loop; in Gymnasium only the learner (seat 0) does, and the
other seats draw from legal_actions(), as in the second native loop.

    python bench/rl_wrappers_py.py [--repeat 5] [--seconds 0.4] [--only GAME]

Needs gymnasium and pettingzoo[classic] (a peer missing is skipped).
"""

import argparse
import os
import random
import sys
import time
import warnings

if os.environ.get("TAVLIX_BUILD_DIR"):
    sys.path.insert(0, os.environ["TAVLIX_BUILD_DIR"])

import gymnasium  # noqa: E402
import numpy as np  # noqa: E402

import tavlix_rl  # noqa: E402
import tavlix_rl.gymnasium  # noqa: E402,F401
from tavlix_rl import pettingzoo as tavlix_pz  # noqa: E402

warnings.filterwarnings("ignore")

# (game, native options, PettingZoo module of ours, Gymnasium id of ours,
#  peers as (label, maker, loop))
GAMES = ["tictactoe", "blackjack", "checkers", "chess", "poker"]
OURS_PZ = {
    "tictactoe": tavlix_pz.tictactoe_v0,
    "blackjack": tavlix_pz.blackjack_v0,
    "checkers": tavlix_pz.checkers_v0,
    "chess": tavlix_pz.chess_v0,
    "poker": tavlix_pz.poker_v0,
}


def picker(rng):
    """A uniform legal action from a mask, bool or int8 (viewed as bool:
    numpy finds the nonzero entries of an int8 array several times slower)."""
    uniform = rng.random

    def pick(mask):
        legal = mask.view(np.bool_).nonzero()[0]
        return int(legal[int(uniform() * len(legal))])

    return pick


def native_loop(env, rng, seconds):
    pick = picker(rng)
    plies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        env.reset()
        while not (env.terminated or env.truncated):
            env.step(pick(env.legal_action_mask()))
            env.observation()
            plies += 1
    return plies / (time.perf_counter() - start)


def native_learner_loop(env, rng, seconds, learner=0):
    """The native loop of a Gymnasium user: the learner's plies as in
    native_loop, the other seats' drawn from legal_actions()."""
    pick = picker(rng)
    uniform = rng.random
    plies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        env.reset()
        while not (env.terminated or env.truncated):
            if env.current_player == learner:
                env.step(pick(env.legal_action_mask()))
                env.observation()
            else:
                legal = env.legal_actions()
                env.step(legal[int(uniform() * len(legal))])
            plies += 1
    return plies / (time.perf_counter() - start)


def aec_loop(env, rng, seconds):
    pick = picker(rng)
    plies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        env.reset()
        for _ in env.agent_iter():
            observation, _, termination, truncation, _ = env.last()
            if termination or truncation:
                env.step(None)
            else:
                env.step(pick(observation["action_mask"]))
                plies += 1
    return plies / (time.perf_counter() - start)


def gym_loop(make, rng, seconds):
    """`make(opponent)` builds the environment around the given opponent
    policy (None where the game has no other seat)."""
    pick = picker(rng)
    uniform = rng.random
    count = [0]

    def opponent(env):
        count[0] += 1
        legal = env.legal_actions()
        return legal[int(uniform() * len(legal))]

    env = make(opponent)
    plies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        _, info = env.reset()
        done = False
        while not done:
            _, _, terminated, truncated, info = env.step(pick(info["action_mask"]))
            plies += 1
            done = terminated or truncated
    return (plies + count[0]) / (time.perf_counter() - start)


def blackjack_v1_loop(env, rng, seconds):
    uniform = rng.random
    plies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        env.reset()
        done = False
        while not done:
            _, _, terminated, truncated, _ = env.step(int(uniform() * 2))
            plies += 1
            done = terminated or truncated
    return plies / (time.perf_counter() - start)


# The native loop each of our rows is compared with.
NATIVE = "native tavlix_rl"
NATIVE_LEARNER = "native tavlix_rl, seat 0 observes"
AGAINST = {
    "tavlix_rl.pettingzoo env()": NATIVE,
    "tavlix_rl.pettingzoo raw_env()": NATIVE,
    "tavlix_rl.gymnasium make()": NATIVE_LEARNER,
    "tavlix_rl.gymnasium unwrapped": NATIVE_LEARNER,
}


def rows_for(game):
    """(label, run(rng, seconds)) for every loop of `game`: the two native
    loops, ours (compared with the native loop AGAINST names) and the
    peers."""
    native = tavlix_rl.make(game)
    native.reset(seed=1)
    native_learner = tavlix_rl.make(game)
    native_learner.reset(seed=1)
    ours_pz = OURS_PZ[game].env()
    ours_pz.reset(seed=1)
    raw_pz = OURS_PZ[game].raw_env()
    raw_pz.reset(seed=1)
    gym_id = tavlix_rl.gymnasium.ENV_IDS[game]

    def make_gym(opponent, unwrapped=False):
        # Blackjack's default is one seat alone: no opponent to count.
        env = gymnasium.make(gym_id, opponent=opponent) if game != "blackjack" else gymnasium.make(gym_id)
        if unwrapped:
            env = env.unwrapped
        env.reset(seed=1)
        return env

    rows = [
        (NATIVE, lambda rng, s: native_loop(native, rng, s)),
    ]
    # With one seat (blackjack's default) the plain loop is the same work.
    if native.num_players > 1:
        rows.append((NATIVE_LEARNER, lambda rng, s: native_learner_loop(native_learner, rng, s)))
    rows += [
        ("tavlix_rl.pettingzoo env()", lambda rng, s: aec_loop(ours_pz, rng, s)),
        ("tavlix_rl.pettingzoo raw_env()", lambda rng, s: aec_loop(raw_pz, rng, s)),
        ("tavlix_rl.gymnasium make()", lambda rng, s: gym_loop(make_gym, rng, s)),
        ("tavlix_rl.gymnasium unwrapped", lambda rng, s: gym_loop(lambda o: make_gym(o, True), rng, s)),
    ]
    rows += peers_for(game)
    return rows


def peers_for(game):
    peers = []
    try:
        if game == "tictactoe":
            from pettingzoo.classic import tictactoe_v3 as module
        elif game == "chess":
            from pettingzoo.classic import chess_v6 as module
        elif game == "poker":
            from pettingzoo.classic import texas_holdem_no_limit_v6 as module
        else:
            module = None
        if module is not None:
            env = module.env()
            env.reset(seed=1)
            peers.append((f"peer pettingzoo {module.__name__.rsplit('.', 1)[1]}",
                          lambda rng, s: aec_loop(env, rng, s)))
    except ImportError as error:
        print(f"# skipped the PettingZoo peer of {game}: {error}")
    if game == "blackjack":
        env = gymnasium.make("Blackjack-v1")
        env.reset(seed=1)
        peers.append(("peer gymnasium Blackjack-v1", lambda rng, s: blackjack_v1_loop(env, rng, s)))
    return peers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs per loop; the best counts")
    parser.add_argument("--seconds", type=float, default=0.4, help="length of one run")
    parser.add_argument("--only", choices=GAMES, action="append", help="games to run")
    # python_face.py passes its own arguments to every script; ignore them.
    args, _ = parser.parse_known_args()
    games = args.only or GAMES
    for game in games:
        rows = rows_for(game)
        best = [0.0] * len(rows)
        for run in range(args.repeat):
            for i, (_, measure) in enumerate(rows):
                best[i] = max(best[i], measure(random.Random(run), args.seconds))
        rate_of = {label: rate for (label, _), rate in zip(rows, best)}
        print(f"\n{game}: decisions per second, best of {args.repeat}")
        print(f"  {'loop':42} {'per s':>10} {'x native':>9} {'ours / it':>10}")
        for label, rate in rate_of.items():
            # Ours against the native loop doing the same work, the rest
            # against the plain native loop.
            native = rate_of.get(AGAINST.get(label, NATIVE), rate_of[NATIVE])
            # A peer against our environment for the same library, as its
            # users make it: env() for PettingZoo, gymnasium.make for Gymnasium.
            against = ""
            if label.startswith("peer pettingzoo"):
                against = f"{rate_of['tavlix_rl.pettingzoo env()'] / rate:9.1f}x"
            elif label.startswith("peer gymnasium"):
                against = f"{rate_of['tavlix_rl.gymnasium make()'] / rate:9.1f}x"
            print(f"  {label:42} {rate:10,.0f} {rate / native:8.2f}x {against:>10}")


if __name__ == "__main__":
    main()
