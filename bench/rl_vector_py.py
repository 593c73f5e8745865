"""Random play through tavlix_rl.VectorEnv (sample_actions, then step),
decisions per second, side by side in one run with the peers a user would
pick instead:

- OpenSpiel's pyspiel, one state at a time from Python (legal_actions,
  apply_action), and the same tavlix_rl environment stepped in a Python
  loop, bare (legal_actions, step) and reading what a vector step writes
  (observation, legal_action_mask, legal_actions, step), against a vector
  environment on one thread, and on all threads (the default a user gets);
- the vector environment at 1, 2, 4, 8 and all threads (scaling), the
  thread counts taking turns round by round, with the load average before
  and after, over --envs environments and, if --scaling-envs names other
  batch sizes, over each of those too (a fixed cost per batch weighs less
  in a larger one);
- Gymnasium's AsyncVectorEnv over the single environment, one process per
  worker, against the vector environment with as many threads.

Every figure is the best of --repeat runs of --seconds each, the runs
of one table row taking turns round by round. Only
decisions count: chance steps of pyspiel and the steps on which a vector
environment resets a finished game are not counted.

    python bench/rl_vector_py.py                      # every game
    python bench/rl_vector_py.py --games tictactoe --async-workers 2,4
    python bench/rl_vector_py.py --scaling-envs 32768 --async-workers ""
"""

import argparse
import os
import random
import sys
import time

# numpy's own BLAS threads would only compete with the pool's.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import tavlix_rl  # noqa: E402

# The same games in pyspiel (two-seat no-limit hold'em with the fold, call,
# pot and all-in abstraction, as bench/rl_py.py plays it).
PYSPIEL_GAMES = {
    "tictactoe": "tic_tac_toe",
    "blackjack": "blackjack",
    "checkers": "checkers",
    "chess": "chess",
    "poker": ("universal_poker(betting=nolimit,numPlayers=2,numRounds=4,blind=10 5,"
              "firstPlayer=2 1 1 1,numSuits=4,numRanks=13,numHoleCards=2,numBoardCards=0 3 1 1,"
              "stack=100000 100000,bettingAbstraction=fcpa)"),
}


def best_rate(run, seconds, repeat):
    """`run(deadline)` plays until the deadline and returns its decisions;
    the best rate of `repeat` runs (the one least disturbed)."""
    best = 0.0
    for _ in range(repeat):
        start = time.perf_counter()
        steps = run(start + seconds)
        best = max(best, steps / (time.perf_counter() - start))
    return best


def pyspiel_run(game):
    rng = random.Random(1)
    uniform = rng.random

    def run(deadline):
        steps = 0
        while time.perf_counter() < deadline:
            state = game.new_initial_state()
            while not state.is_terminal():
                if state.is_chance_node():
                    outcomes = state.chance_outcomes()
                    state.apply_action(outcomes[int(uniform() * len(outcomes))][0])
                else:
                    actions = state.legal_actions()
                    state.apply_action(actions[int(uniform() * len(actions))])
                    steps += 1
        return steps

    return run


def single_run(name, full):
    """The single environment in a Python loop: bare (legal_actions, step),
    or `full`, reading per step what a vector step writes for every
    environment (observation and mask) as an agent's loop would."""
    env = tavlix_rl.make(name)
    env.reset(seed=1)
    uniform = random.Random(1).random

    def run(deadline):
        steps = 0
        while time.perf_counter() < deadline:
            for _ in range(200):
                if env.terminated or env.truncated:
                    env.reset()
                if full:
                    env.observation()
                    env.legal_action_mask()
                actions = env.legal_actions()
                env.step(actions[int(uniform() * len(actions))])
            steps += 200
        return steps

    return run


def vector_run(name, num_envs, threads):
    vec = tavlix_rl.VectorEnv(name, num_envs, seed=1, threads=threads)

    def run(deadline):
        steps = 0
        while time.perf_counter() < deadline:
            vec.step(vec.sample_actions())
            steps += num_envs - int(np.count_nonzero(vec.autoreset))
        return steps

    return run


def best_rates(runs, seconds, repeat):
    """The best rate of each run of `runs` (a dict), the runs taking turns
    within every round, so that a change in the machine's load falls on all
    of them alike rather than on whichever ran last."""
    best = dict.fromkeys(runs, 0.0)
    for _ in range(repeat):
        for key, run in runs.items():
            best[key] = max(best[key], best_rate(run, seconds, 1))
    return best


def scaling_rates(name, num_envs, counts, seconds, repeat):
    """The best rate at each thread count of `counts`, taking turns."""
    return best_rates({threads: vector_run(name, num_envs, threads) for threads in counts},
                      seconds, repeat)


def async_run(name, workers):
    import gymnasium

    vec = gymnasium.vector.AsyncVectorEnv([lambda: SingleGym(name)] * workers)
    vec.reset(seed=1)
    rng = np.random.default_rng(1)
    done = np.zeros(workers, dtype=bool)

    def run(deadline):
        nonlocal done
        steps = 0
        while time.perf_counter() < deadline:
            _, _, terminated, truncated, _ = vec.step(rng.integers(0, 1 << 30, workers))
            steps += workers - int(np.count_nonzero(done))
            done = terminated | truncated
        return steps

    return run, vec


class SingleGym:
    """The smallest Gymnasium environment over one tavlix_rl environment:
    action k plays the k-th legal action (modulo their number), so random
    integers play random legal moves, as sample_actions does."""

    def __init__(self, name):
        import gymnasium

        self.env = tavlix_rl.make(name)
        self.observation_space = gymnasium.spaces.Box(
            0, np.inf, shape=self.env.observation_shape, dtype=np.float32)
        self.action_space = gymnasium.spaces.Discrete(1 << 30)
        self.metadata = {"autoreset_mode": gymnasium.vector.AutoresetMode.NEXT_STEP}
        self.render_mode = None
        self.spec = None
        self.np_random = None

    def reset(self, *, seed=None, options=None):
        self.env.reset(seed=seed)
        return self.env.observation(), {}

    def step(self, action):
        legal = self.env.legal_actions()
        player = self.env.current_player
        self.env.step(legal[int(action) % len(legal)])
        return (self.env.observation(), self.env.rewards[player], self.env.terminated,
                self.env.truncated, {})

    def close(self):
        pass

    @property
    def unwrapped(self):
        return self


def table(title, header, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", default=",".join(tavlix_rl.names()))
    parser.add_argument("--envs", type=int, default=4096)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default="")
    parser.add_argument("--scaling-envs", default="",
                        help="further batch sizes for the scaling table, comma-separated")
    parser.add_argument("--async-workers", default="2,4,8")
    args = parser.parse_args()
    games = [g for g in args.games.split(",") if g]
    cores = len(os.sched_getaffinity(0))
    counts = [int(t) for t in args.threads.split(",") if t] or sorted(
        {t for t in (1, 2, 4, 8) if t <= cores} | {cores})

    try:
        import pyspiel
    except ImportError:
        pyspiel = None
    rows = []
    for name in games:
        runs = {"vector": vector_run(name, args.envs, 1),
                "every": vector_run(name, args.envs, None),
                "bare": single_run(name, False), "full": single_run(name, True)}
        if pyspiel is not None and name in PYSPIEL_GAMES:
            runs["spiel"] = pyspiel_run(pyspiel.load_game(PYSPIEL_GAMES[name]))
        rates = best_rates(runs, args.seconds, args.repeat)
        vector, every, bare, full = rates["vector"], rates["every"], rates["bare"], rates["full"]
        peer = "n/a"
        ratio = "n/a"
        if "spiel" in rates:
            peer, ratio = f"{rates['spiel'] / 1e3:,.0f} k", f"x{vector / rates['spiel']:.1f}"
        rows.append([name, f"{vector / 1e3:,.0f} k", peer, ratio, f"{bare / 1e3:,.0f} k",
                     f"x{vector / bare:.1f}", f"{full / 1e3:,.0f} k", f"x{vector / full:.1f}",
                     f"{every / 1e3:,.0f} k", f"x{every / bare:.1f}"])
    table(f"One thread, {args.envs} envs: decisions per second (last two columns: the "
          f"default thread count, {cores} threads, against the bare loop)",
          ["game", "VectorEnv", "pyspiel", "vs pyspiel", "loop, bare", "vs bare",
           "loop, obs + mask", "vs obs + mask", "VectorEnv, all threads", "vs bare"], rows)

    sizes = [args.envs] + [int(n) for n in args.scaling_envs.split(",") if n]
    for num_envs in sizes:
        rows = []
        load_before = os.getloadavg()[0]
        for name in games:
            rates = scaling_rates(name, num_envs, [1] + [t for t in counts if t != 1],
                                  args.seconds, args.repeat)
            rows.append([name] + [f"{rates[t] / 1e6:.2f} M ({rates[t] / (t * rates[1]):.2f})"
                                  for t in counts])
        table(f"Scaling, {num_envs} envs: decisions per second (efficiency: rate / "
              f"(threads x one-thread rate)); {cores} cores available, load average "
              f"{load_before:.1f} before, {os.getloadavg()[0]:.1f} after",
              ["game"] + [f"{t} threads" for t in counts], rows)

    workers = [int(w) for w in args.async_workers.split(",") if w]
    try:
        import gymnasium  # noqa: F401
    except ImportError:
        workers = []
    rows = []
    for name in games:
        for count in workers:
            run, peer_vec = async_run(name, count)
            try:
                peer = best_rate(run, args.seconds, args.repeat)
            finally:
                peer_vec.close()
            ours = best_rate(vector_run(name, args.envs, count), args.seconds, args.repeat)
            rows.append([name, str(count), f"{ours / 1e3:,.0f} k", f"{peer / 1e3:,.0f} k",
                         f"x{ours / peer:.0f}"])
    if rows:
        table("Against Gymnasium's AsyncVectorEnv (one process per worker) with as many threads",
              ["game", "workers", "VectorEnv", "AsyncVectorEnv", "ratio"], rows)


if __name__ == "__main__":
    main()
