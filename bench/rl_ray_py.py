"""Random play through tavlix_rl.ray: steps per second gathered by the
driver at 1, 2, 4 and 8 workers (each worker one VectorEnv on one thread),
beside one VectorEnv stepped in this process, best of several runs; and
Ray's round trip per actor call, from which docs/ray.md estimates a
cluster. The workers are started before the clock runs, as a training loop
keeps them; the clock includes everything else a run does, the driver's
join of the episode statistics into one Summary included.

Each worker holds as many envs as keep 8 workers' results of a step well
within this machine's shared 32 MiB L3: 4096 of tic-tac-toe (about 150
bytes of observation, mask and rewards an env, 0.6 MB a worker), 1024 of
checkers (2.3 KB an env, 2.3 MB a worker; with 4096, 8 workers write 75 MB
a step, wait on memory and reached about 0.7 of linear instead of 0.9).
A run is played in chunks of 256 steps with the snapshots chosen by the
workers: the defaults of `Rollouts.run`, as a user would call it. A worker
snapshots once it has played a second since its last snapshot (and 50
times as long as that one took), so a run shorter than that, such as the
default 2000 steps of tic-tac-toe, takes none; --snapshot-steps 256
snapshots every chunk, to see what the snapshots cost.

    .venv/bin/python bench/rl_ray_py.py [--game tictactoe] [--envs N]
        [--steps 2000] [--workers 1 2 4 8] [--repeat 3] [--chunk 256]
        [--snapshot-steps N]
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


# Envs per worker by game (see above); 4096 for the others.
ENVS_PER_WORKER = {"checkers": 1024}

# numpy's AVX-512 loops slow the core they run on for a while after; the
# workers' few small array operations per step then cost the native step
# about a quarter of its speed on this machine. Without them, numpy's other
# loops serve as well for arrays of a few thousand entries.
PLAIN_NUMPY = {"env_vars": {"NPY_DISABLE_CPU_FEATURES": "X86_V4"}}


def through_ray(game, envs_per_worker, steps, workers, repeat, runtime_env=None, chunk=256,
                snapshot_steps=None):
    """Steps per second gathered by the driver from `workers` workers of
    `envs_per_worker` envs each, episode statistics recorded."""
    best = 0.0
    with tray.Rollouts(game, envs_per_worker * workers, workers,
                       runtime_env=runtime_env) as rollouts:
        for _ in range(repeat):
            start = time.perf_counter()
            summary = rollouts.run(steps, "random", seed=1, record="stats", chunk_steps=chunk,
                                   snapshot_steps=snapshot_steps)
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
    parser.add_argument("--envs", type=int, default=None,
                        help="envs per worker; default 4096, 1024 for checkers")
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--chunk", type=int, default=256, help="steps per chunk")
    parser.add_argument("--snapshot-steps", type=int, default=None,
                        help="steps between snapshots; default: the workers choose")
    args = parser.parse_args()
    if args.envs is None:
        args.envs = ENVS_PER_WORKER.get(args.game, 4096)
    cores = os.cpu_count()
    ray.init(num_cpus=max(args.workers), include_dashboard=False, logging_level="WARNING")
    try:
        local = in_process(args.game, args.envs, args.steps, args.repeat)
        tables = {"numpy as installed": {}, "workers without numpy's AVX-512 loops": {}}
        for k in args.workers:
            for name, env in zip(tables, (None, PLAIN_NUMPY)):
                tables[name][k] = through_ray(args.game, args.envs, args.steps, k, args.repeat,
                                              env, args.chunk, args.snapshot_steps)
        trip = round_trip()
    finally:
        ray.shutdown()
    snapshots = ("chosen by the workers" if args.snapshot_steps is None
                 else f"every {args.snapshot_steps} steps")
    print(f"{args.game}, {args.envs} envs per worker, {args.steps} steps per run in chunks of "
          f"{args.chunk}, snapshots {snapshots}, best of {args.repeat}, {cores} cores, "
          f"load {os.getloadavg()[0]:.1f}")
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
