"""Rollouts and self-play on a Ray cluster, on Ray's own primitives.

Ray places the workers, carries the data and restarts lost workers; this
layer adds only what tavlix knows: a rollout worker is a Ray actor owning a
`tavlix_rl.VectorEnv` of its share of the envs, and the driver splits the
envs, seeds them, hands out chunks of steps and gathers the results::

    import tavlix_rl.ray as tray
    summary = tray.evaluate("tictactoe", num_envs=4096, num_steps=200,
                            policies=["expert", "random"], num_workers=4,
                            rotate_seats=True)
    print(summary.win_rate(0))          # (rate, low, high) for the expert

- `rollout(name, num_envs, num_steps, policy, num_workers=..., seed=...)`
  returns `Trajectories` (observations, actions, rewards, terminations,
  masks, players as numpy arrays, env on axis 1 in global order) or, with
  record="stats", a `Summary` of the finished episodes (returns, lengths,
  win rates with confidence intervals). `evaluate` is the latter.
- `Rollouts(name, num_envs, num_workers, ...)` keeps the workers for many
  runs; `Rollouts.run(...)` plays one.
- Policies: "random" (a uniform legal action, from each env's generator),
  "expert" (the tic-tac-toe expert), or any picklable callable from an
  observation batch and mask batch to one action per row; one for all
  seats or one per seat.
- Seeds: env g is seeded from (root seed, g) alone, so 1, 2 or 4 workers
  give the same results in the same order.
- Faults: a policy that raises or returns bad actions ends the run with
  `PolicyError` naming worker, env and step; a worker process that dies is
  restarted by Ray (`max_restarts`) or replaced by the driver, and resumes
  from its last snapshot, so nothing is lost or counted twice.

Ray is an optional extra: ``pip install tavlix[ray]``. `tavlix_rl` itself
never imports it.
"""

try:
    import ray as _ray  # noqa: F401
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError("tavlix_rl.ray needs Ray: pip install 'tavlix[ray]' "
                      "(or pip install ray)") from error

from .driver import Rollouts, connect, evaluate, rollout, split
from .policies import RandomPolicy, TictactoeExpert
from .results import PolicyError, RolloutError, Summary, Trajectories, wilson_interval
from .worker import RolloutWorker, Run, Share, Snapshot

__all__ = [
    "rollout", "evaluate", "Rollouts", "connect", "split",
    "RandomPolicy", "TictactoeExpert",
    "Trajectories", "Summary", "PolicyError", "RolloutError", "wilson_interval",
    "RolloutWorker", "Run", "Share", "Snapshot",
]
