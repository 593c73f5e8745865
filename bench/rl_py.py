"""tavlix_rl beside the peers users would pick instead, side by side in one
run, best of several runs each (the machine is noisy; the fastest run is the
least disturbed):

1. Random play to the end of the game, decisions per second, each step an
   observation of the player to act, its legal actions and the action:
   tavlix_rl against OpenSpiel's pyspiel on the same game, pyspiel with
   `observation_tensor` and bare (targets: at least 2 times the former and
   never below the latter).
2. The same against PettingZoo's classic environments where they exist,
   through the AEC loop their users write (target: at least 10 times).
3. `clone()` and a pickle round trip of a mid-game state beside pyspiel's
   `state.clone()` and pickle (target: no slower).
4. Chess: time per step at ply 10 and at ply 400 of one game (target: the
   ratio below 1.5).

    python bench/rl_py.py [--repeat 5] [--scale 1.0]

The peers are optional: pip install "tavlix[bench]" (open-spiel and
pettingzoo[classic]); a missing one leaves its columns empty.
"""

import argparse
import pickle
import random
import time

import numpy as np

import tavlix_rl

try:
    import pyspiel
except ImportError:  # pragma: no cover - a peer is optional
    pyspiel = None

POKER2 = ("universal_poker(betting=nolimit,numPlayers=2,numRounds=4,blind=10 5,"
          "firstPlayer=2 1 1 1,numSuits=4,numRanks=13,numHoleCards=2,numBoardCards=0 3 1 1,"
          "stack=100000 100000,bettingAbstraction=fcpa)")
POKER6 = ("universal_poker(betting=nolimit,numPlayers=6,numRounds=4,blind=5 10 0 0 0 0,"
          "firstPlayer=3 1 1 1,numSuits=4,numRanks=13,numHoleCards=2,numBoardCards=0 3 1 1,"
          "stack=" + " ".join(["100000"] * 6) + ",bettingAbstraction=fcpa)")

# (label, tavlix_rl name and options, pyspiel game, PettingZoo module, games per run)
GAMES = [
    ("tictactoe", ("tictactoe", {}), "tic_tac_toe", "tictactoe_v3", 4000),
    ("blackjack", ("blackjack", {}), "blackjack", None, 4000),
    ("checkers", ("checkers", {}), "checkers", None, 60),
    ("chess", ("chess", {}), "chess", "chess_v6", 12),
    ("poker 2 seats", ("poker", {"n_players": 2}), POKER2, "texas_holdem_no_limit_v6", 2000),
    ("poker 6 seats", ("poker", {"n_players": 6}), POKER6, None, 600),
]


def best_rate(repeat, run):
    """The best of `repeat` runs of `run()`, which returns its step count."""
    return best_rates(repeat, [run])[0]


def best_rates(repeat, runs):
    """The best rate of each of `runs`, taken in turns, so that a noisy
    moment of the machine falls on all of them alike. A run of None gives
    0."""
    best = [0.0] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            if run is None:
                continue
            start = time.perf_counter()
            steps = run()
            best[i] = max(best[i], steps / (time.perf_counter() - start))
    return best


def tavlix_play(name, options, games, observe=True):
    env = tavlix_rl.make(name, **options)

    def run():
        env.reset(seed=1)
        uniform = random.Random(1).random
        steps = 0
        for _ in range(games):
            env.reset()
            while not (env.terminated or env.truncated):
                if observe:
                    env.observation()
                actions = env.legal_actions()
                env.step(actions[int(uniform() * len(actions))])
                steps += 1
        return steps

    return run


def spiel_play(game_string, games, observe=True):
    game = pyspiel.load_game(game_string)

    def run():
        uniform = random.Random(1).random
        steps = 0
        for _ in range(games):
            state = game.new_initial_state()
            while not state.is_terminal():
                if state.is_chance_node():
                    outcomes = state.chance_outcomes()
                    state.apply_action(outcomes[int(uniform() * len(outcomes))][0])
                    continue
                if observe:
                    state.observation_tensor()
                actions = state.legal_actions()
                state.apply_action(actions[int(uniform() * len(actions))])
                steps += 1
        return steps

    return run


def pettingzoo_play(module_name, games):
    import importlib

    module = importlib.import_module(f"pettingzoo.classic.{module_name}")
    env = module.env()

    def run():
        uniform = random.Random(1).random
        env.reset(seed=1)
        steps = 0
        for _ in range(games):
            env.reset()
            for _agent in env.agent_iter():
                observation, _, terminated, truncated, _ = env.last()
                if terminated or truncated:
                    action = None
                else:
                    legal = np.flatnonzero(observation["action_mask"])
                    action = int(legal[int(uniform() * len(legal))])
                    steps += 1
                env.step(action)
        return steps

    return run


def tavlix_mid_game(name, options, plies):
    env = tavlix_rl.make(name, **options)
    env.reset(seed=3)
    uniform = random.Random(3).random
    for _ in range(plies):
        if env.terminated or env.truncated:
            env.reset()
        actions = env.legal_actions()
        env.step(actions[int(uniform() * len(actions))])
    return env


def spiel_mid_game(game_string, plies):
    game = pyspiel.load_game(game_string)
    state = game.new_initial_state()
    uniform = random.Random(3).random
    done = 0
    while done < plies:
        if state.is_terminal():
            state = game.new_initial_state()
        if state.is_chance_node():
            outcomes = state.chance_outcomes()
            state.apply_action(outcomes[int(uniform() * len(outcomes))][0])
            continue
        actions = state.legal_actions()
        state.apply_action(actions[int(uniform() * len(actions))])
        done += 1
    return state


def calls(count, call):
    """A run of `count` calls of `call`."""
    def run():
        for _ in range(count):
            call()
        return count

    return run


def chess_ply_times(repeat):
    """Microseconds per step (observation, legal actions, step) from ply 10
    and from ply 400 of one random game played long enough."""
    for seed in range(1000):
        env = tavlix_rl.make("chess", max_plies=2000)
        env.reset(seed=seed)
        uniform = random.Random(seed).random
        snapshots, moves = {}, []
        while not env.terminated and len(moves) < 420:
            if len(moves) in (10, 400):
                snapshots[len(moves)] = env.clone()
            actions = env.legal_actions()
            moves.append(actions[int(uniform() * len(actions))])
            env.step(moves[-1])
        if len(moves) >= 420:
            break
    else:
        return None
    times = {}
    for ply, snapshot in snapshots.items():
        following = moves[ply:ply + 16]
        best = float("inf")
        for _ in range(repeat):
            total = 0.0
            for _ in range(200):
                game = snapshot.clone()
                start = time.perf_counter()
                for move in following:
                    game.observation()
                    game.legal_actions()
                    game.step(move)
                total += time.perf_counter() - start
            best = min(best, total / (200 * len(following)))
        times[ply] = best * 1e6
    return times


def ratio(a, b):
    return f"{a / b:6.2f}" if a and b else "     -"


def rate_text(value):
    return f"{value / 1000:9.1f}k" if value else "         -"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0, help="scales the games per run")
    args = parser.parse_args()
    scaled = lambda games: max(1, int(games * args.scale))

    print("Random play, decisions per second (observation, legal actions, step)")
    print(f"{'game':14s} {'tavlix_rl':>10s} {'spiel+obs':>10s} {'ratio':>6s} "
          f"{'spiel bare':>10s} {'ratio':>6s} {'tavlix bare':>11s}")
    for label, (name, options), spiel_game, _, games in GAMES:
        have_spiel = pyspiel is not None
        ours, ours_bare, with_obs, bare = best_rates(args.repeat, [
            tavlix_play(name, options, scaled(games)),
            tavlix_play(name, options, scaled(games), observe=False),
            spiel_play(spiel_game, scaled(games)) if have_spiel else None,
            spiel_play(spiel_game, scaled(games), observe=False) if have_spiel else None,
        ])
        print(f"{label:14s} {rate_text(ours)} {rate_text(with_obs)} {ratio(ours, with_obs)} "
              f"{rate_text(bare)} {ratio(ours, bare)} {rate_text(ours_bare)} ")

    print("\nAgainst PettingZoo's classic environments (AEC loop, masks), decisions per second")
    print(f"{'game':14s} {'tavlix_rl':>10s} {'PettingZoo':>10s} {'ratio':>6s}")
    for label, (name, options), _, module, games in GAMES:
        if module is None:
            continue
        try:
            theirs_run = pettingzoo_play(module, max(1, scaled(games) // 10))
        except ImportError:
            theirs_run = None
        ours, theirs = best_rates(args.repeat,
                                  [tavlix_play(name, options, scaled(games)), theirs_run])
        print(f"{label:14s} {rate_text(ours)} {rate_text(theirs)} {ratio(ours, theirs)}")

    print("\nClone and pickle round trip of a mid-game state, per second")
    print(f"{'game':14s} {'clone':>10s} {'spiel':>10s} {'ratio':>6s} "
          f"{'pickle':>10s} {'spiel':>10s} {'ratio':>6s}")
    for label, (name, options), spiel_game, _, _ in GAMES:
        plies = 40 if name in ("chess", "checkers") else 3
        env = tavlix_mid_game(name, options, plies)
        state = spiel_mid_game(spiel_game, plies) if pyspiel is not None else None
        spiel_round_trip = None
        if state is not None:
            try:
                pickle.loads(pickle.dumps(state))
                spiel_round_trip = calls(500, lambda: pickle.loads(pickle.dumps(state)))
            except Exception:  # a peer's state that does not pickle
                pass
        clone, spiel_clone, round_trip, spiel_pickle = best_rates(args.repeat, [
            calls(2000, env.clone),
            calls(2000, state.clone) if state is not None else None,
            calls(500, lambda: pickle.loads(pickle.dumps(env))),
            spiel_round_trip,
        ])
        print(f"{label:14s} {rate_text(clone)} {rate_text(spiel_clone)} {ratio(clone, spiel_clone)} "
              f"{rate_text(round_trip)} {rate_text(spiel_pickle)} {ratio(round_trip, spiel_pickle)}")

    times = chess_ply_times(args.repeat)
    if times:
        print(f"\nChess, microseconds per step: ply 10 {times[10]:.2f}, ply 400 {times[400]:.2f}, "
              f"ratio {times[400] / times[10]:.2f} (target below 1.5)")


if __name__ == "__main__":
    main()
