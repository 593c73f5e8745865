"""Random play through tavlix_rl.ray: steps per second gathered by the
driver at 1, 2, 4 and 8 workers (each worker one VectorEnv on one thread),
beside one VectorEnv stepped in this process, best of several runs; and
Ray's round trip per actor call, from which docs/ray.md estimates a
cluster. The workers are started before the clock runs, as a training loop
keeps them.

    .venv/bin/python bench/rl_ray_py.py [--game tictactoe] [--envs 4096]
        [--steps 2000] [--workers 1 2 4 8] [--repeat 3]
"""

import argparse
import os
import time

import ray

import tavlix_rl
import tavlix_rl.ray as tray


def in_process(game, envs, steps, repeat):
    """Steps per second of one VectorEnv in this process, one thread."""
    vec = tavlix_rl.VectorEnv(game, envs, seed=1, threads=1)
    best = 0.0
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(steps):
            vec.step(vec.sample_actions())
        best = max(best, envs * steps / (time.perf_counter() - start))
    return best


# numpy's AVX-512 loops slow the core they run on for a while after; the
# workers' few small array operations per step then cost the native step
# about a quarter of its speed on this machine. Without them, numpy's other
# loops serve as well for arrays of a few thousand entries.
PLAIN_NUMPY = {"env_vars": {"NPY_DISABLE_CPU_FEATURES": "X86_V4"}}


def through_ray(game, envs_per_worker, steps, workers, repeat, runtime_env=None):
    """Steps per second gathered by the driver from `workers` workers of
    `envs_per_worker` envs each, episode statistics recorded."""
    best = 0.0
    with tray.Rollouts(game, envs_per_worker * workers, workers,
                       runtime_env=runtime_env) as rollouts:
        for _ in range(repeat):
            start = time.perf_counter()
            summary = rollouts.run(steps, "random", seed=1, record="stats")
            best = max(best, summary.steps / (time.perf_counter() - start))
    return best


@ray.remote(num_cpus=1)
class _Echo:
    def echo(self, x):
        return x


def round_trip(calls=2000):
    """Seconds per call of an empty actor method, sequential calls."""
    echo = _Echo.remote()
    ray.get(echo.echo.remote(0))
    start = time.perf_counter()
    for i in range(calls):
        ray.get(echo.echo.remote(i))
    elapsed = (time.perf_counter() - start) / calls
    ray.kill(echo)
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--game", default="tictactoe")
    parser.add_argument("--envs", type=int, default=4096, help="envs per worker")
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    cores = os.cpu_count()
    ray.init(num_cpus=max(args.workers), include_dashboard=False, logging_level="WARNING")
    try:
        local = in_process(args.game, args.envs, args.steps, args.repeat)
        tables = {"numpy as installed": {}, "workers without numpy's AVX-512 loops": {}}
        for k in args.workers:
            for name, env in zip(tables, (None, PLAIN_NUMPY)):
                tables[name][k] = through_ray(args.game, args.envs, args.steps, k, args.repeat,
                                              env)
        trip = round_trip()
    finally:
        ray.shutdown()
    print(f"{args.game}, {args.envs} envs per worker, {args.steps} steps per run, "
          f"best of {args.repeat}, {cores} cores")
    print(f"one VectorEnv in this process: {local:,.0f} steps/s")
    for name, rates in tables.items():
        one = rates.get(1)
        print(f"{name}:")
        print(f"{'workers':>7} {'steps/s':>14} {'x 1 worker':>11} {'/ (k x 1 worker)':>17} "
              f"{'x in-process':>13}")
        for k, rate in rates.items():
            scale = f"{rate / one:11.2f} {rate / (k * one):17.2f}" if one else f"{'':11} {'':17}"
            print(f"{k:>7} {rate:>14,.0f} {scale} {rate / local:13.2f}")
    print(f"Ray round trip per actor call: {trip * 1e6:,.0f} us")


if __name__ == "__main__":
    main()
