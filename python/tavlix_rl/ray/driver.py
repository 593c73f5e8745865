"""The driver: starts the workers on a Ray cluster, splits the envs among
them, hands out the chunks of a run and gathers the results.

Ray does the distribution: it places the actors, carries the policies,
snapshots and results through its object store, and restarts a worker
process that dies (`max_restarts`), retrying the chunk it was playing
(`max_task_retries`). When a worker is lost for good, the driver starts a
replacement from the last snapshot of that share. A recovering worker
replays from the snapshot to the lost chunk, and chunks are gathered once
each by (worker, chunk), so a recovered run gives exactly the results of an
undisturbed one.
"""

import itertools
import logging
import socket
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union, cast

import ray
import ray.exceptions as rex

import tavlix_rl

from .policies import TictactoeExpert, resolve
from .results import PolicyError, RolloutError, Summary, Trajectories
from .worker import RECORDS, RolloutWorker, Run, Share

_Actor = ray.remote(RolloutWorker)
_run_ids = itertools.count(1)

# Losses that a replacement worker recovers from; a policy's fault or any
# other error inside a worker ends the run.
_LOST = (rex.RayActorError, rex.ActorUnavailableError)
_GONE = (rex.ObjectLostError,)


def split(num_envs: int, num_workers: int) -> List[Tuple[int, int]]:
    """(first env, count) per worker: contiguous blocks as even as possible,
    the first num_envs % num_workers one env larger."""
    base, extra = divmod(num_envs, num_workers)
    shares, first = [], 0
    for w in range(num_workers):
        count = base + (w < extra)
        shares.append((first, count))
        first += count
    return shares


def connect(address: Optional[str] = None, timeout: float = 10.0) -> bool:
    """Connects this process to Ray unless it is already: a new local
    cluster for None, the running one for "auto", else the cluster at
    `address` ("host:port" or "ray://host:port"), whose port is first probed
    for at most `timeout` seconds, so that an unreachable cluster is a
    ConnectionError soon rather than a long wait. True if this call did
    connect (the caller then shuts Ray down when done)."""
    if ray.is_initialized():
        return False
    if address is not None and not isinstance(address, str):
        raise TypeError(f"address must be a str or None, not {type(address).__name__}")
    if address not in (None, "auto", "local"):
        _probe(address, timeout)
    try:
        ray.init(address=address, logging_level=logging.WARNING)
    except ConnectionError as error:
        raise ConnectionError(f"cannot connect to the Ray cluster at {address!r}: {error}") from error
    return True


def _probe(address: str, timeout: float) -> None:
    rest, default_port = address, 6379
    if "://" in address:
        scheme, rest = address.split("://", 1)
        if scheme != "ray":
            raise ValueError(f"address {address!r}: expected host:port, ray://host:port or 'auto'")
        default_port = 10001
    host, _, port = rest.rpartition(":") if ":" in rest else (rest, "", str(default_port))
    try:
        port_number = int(port)
    except ValueError:
        raise ValueError(f"address {address!r}: the port {port!r} is not a number") from None
    try:
        with socket.create_connection((host.strip("[]"), port_number), timeout=timeout):
            pass
    except OSError as error:
        raise ConnectionError(f"cannot reach the Ray cluster at {address!r} within {timeout:g} s: "
                              f"{error}") from None


class Rollouts:
    """`num_workers` rollout workers on the Ray cluster this process is
    connected to (connecting first if it is not, see `connect`), each one
    Ray actor owning a `tavlix_rl.VectorEnv` of its share of `num_envs` envs
    of game `name`. Reuse it for many runs; `close()` (or leaving a `with`
    block) removes the actors, and shuts Ray down if this object started it.
    """

    def __init__(self, name: str, num_envs: int, num_workers: int = 1, *,
                 options: Optional[Dict[str, Any]] = None, address: Optional[str] = None,
                 max_restarts: int = 3, cpus_per_worker: float = 1.0,
                 connect_timeout: float = 10.0, start_timeout: float = 120.0,
                 runtime_env: Optional[Dict[str, Any]] = None):
        options = dict(options or {})
        # Bad names and options are refused here, before any actor exists.
        probe = tavlix_rl.make(name, **options)
        self.name, self.options = name, options
        self.num_players, self.num_actions = probe.num_players, probe.num_actions
        self.num_envs = _count("num_envs", num_envs, 1)
        self.num_workers = _count("num_workers", num_workers, 1)
        if self.num_workers > self.num_envs:
            raise ValueError(f"num_workers ({num_workers}) exceeds num_envs ({num_envs})")
        self.max_restarts = _count("max_restarts", max_restarts, 0)
        if not isinstance(cpus_per_worker, (int, float)) or not cpus_per_worker >= 0:
            raise ValueError(f"cpus_per_worker must be a number >= 0, not {cpus_per_worker!r}")
        self.cpus_per_worker = float(cpus_per_worker)
        self.start_timeout = float(start_timeout)
        # Ray's own runtime environment for the worker processes (env_vars,
        # pip, working_dir, ...), as given.
        self.runtime_env = runtime_env
        self.shares = [Share(w, name, options, first, count)
                       for w, (first, count) in enumerate(split(self.num_envs, self.num_workers))]
        self._owns_ray = connect(address, connect_timeout)
        self._workers: List[Any] = []
        self.replacements = 0
        try:
            need = self.num_workers * self.cpus_per_worker
            have = ray.cluster_resources().get("CPU", 0.0)
            if need > have:
                raise ValueError(f"{self.num_workers} workers of {self.cpus_per_worker:g} CPUs need "
                                 f"{need:g} CPUs, the cluster has {have:g}; lower cpus_per_worker")
            self._workers = [self._spawn(share) for share in self.shares]
            self._await_started(self._workers)
        except BaseException:
            self.close()
            raise

    def _spawn(self, share: Share) -> Any:
        options: Dict[str, Any] = dict(max_restarts=self.max_restarts,
                                       max_task_retries=self.max_restarts,
                                       num_cpus=self.cpus_per_worker)
        if self.runtime_env is not None:
            options["runtime_env"] = self.runtime_env
        return _Actor.options(**options).remote(share)

    def _await_started(self, workers: Sequence[Any]) -> None:
        try:
            ray.get([w.pid.remote() for w in workers], timeout=self.start_timeout)
        except rex.GetTimeoutError:
            raise RolloutError(f"the workers did not start within {self.start_timeout:g} s; "
                               f"does the cluster have the CPUs free?") from None

    @property
    def workers(self) -> List[Any]:
        """The worker actors, by share."""
        return list(self._workers)

    def close(self) -> None:
        for worker in self._workers:
            try:
                ray.kill(worker, no_restart=True)
            except Exception:
                pass
        self._workers = []
        if self._owns_ray:
            self._owns_ray = False
            ray.shutdown()

    def __enter__(self) -> "Rollouts":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def run(self, num_steps: int, policy: Any = "random", *, seed: int = 0,
            record: str = "trajectories", rotate_seats: bool = False,
            chunk_steps: int = 256, timeout: Optional[float] = None,
            snapshot_steps: Optional[int] = None) -> Union[Trajectories, Summary]:
        """Plays `num_steps` steps of every env with `policy` and gathers
        them: `Trajectories` for record="trajectories", a `Summary` of the
        finished episodes for record="stats".

        `policy` is "random", "expert" (tic-tac-toe), a callable from
        observations and masks to actions, or a sequence of these, one per
        seat. Env g is seeded from (`seed`, g) alone, so the results are the
        same whatever the number of workers, provided each policy acts on
        every row alone (as the built-in ones do). With `rotate_seats`, env
        g gives seat s to policy (s + g) mod players. A policy's fault
        raises PolicyError, a lost run RolloutError, a run longer than
        `timeout` seconds TimeoutError; after any of them the workers are
        gone and this object is closed.

        A worker snapshots its share at the end of a chunk once
        `snapshot_steps` steps have passed since its last snapshot; by
        default (None) once it has played a second since and 50 times as
        long as that snapshot took. A lost worker's replacement replays
        from the latest snapshot: the results are the same either way."""
        if not self._workers:
            raise RuntimeError("these rollouts are closed")
        if snapshot_steps is not None:
            snapshot_steps = _count("snapshot_steps", snapshot_steps, 1)
        run = self._run(policy, seed, record, rotate_seats, snapshot_steps)
        num_steps = _count("num_steps", num_steps, 0)
        chunk_steps = _count("chunk_steps", chunk_steps, 1)
        if timeout is not None and not timeout > 0:
            raise ValueError(f"timeout must be positive, not {timeout!r}")
        try:
            run_ref = ray.put(run)
        except Exception as error:
            raise TypeError(f"the policy cannot be pickled to travel to the workers: "
                            f"{error}") from error
        chunks = [chunk_steps] * (num_steps // chunk_steps)
        if num_steps % chunk_steps or not chunks:
            chunks.append(num_steps % chunk_steps)
        try:
            results = _Gathering(self, next(_run_ids), run_ref, chunks, timeout,
                                 merge=record == "stats").gather()
        except BaseException:
            self.close()
            raise
        if record == "trajectories":
            per_worker = [Trajectories.join(worker, axis=0).__dict__ for worker in results]
            return Trajectories.join(per_worker, axis=1)
        # One part per worker, each sorted by env, the shares in order.
        parts = [part for worker in results for part in worker]
        return Summary.join(parts, self.num_players, rotate_seats,
                            steps=sum(int(p["steps"]) for p in parts), ordered=True)

    def _run(self, policy: Any, seed: int, record: str, rotate_seats: bool,
             snapshot_steps: Optional[int] = None) -> Run:
        if record not in RECORDS:
            raise ValueError(f"record must be one of {', '.join(RECORDS)}, not {record!r}")
        seed = _count("seed", seed, 0)
        if seed >= 2 ** 64:
            raise OverflowError(f"seed must be below 2**64, not {seed}")
        if isinstance(policy, (list, tuple)):
            if len(policy) not in (1, self.num_players):
                raise ValueError(f"give one policy, or one per seat ({self.num_players}), "
                                 f"not {len(policy)}")
            policies = tuple(resolve(p) for p in policy)
        else:
            policies = (resolve(policy),)
        if any(isinstance(p, TictactoeExpert) for p in policies) and self.name != "tictactoe":
            raise ValueError(f"the expert policy plays tic-tac-toe, not {self.name}")
        return Run(seed, policies, record, bool(rotate_seats), snapshot_steps)

    def _replace(self, w: int) -> Any:
        """A fresh actor for share `w`, once Ray has given up on the last."""
        self.replacements += 1
        if self.replacements > self.max_restarts * self.num_workers + self.num_workers:
            raise RolloutError(f"worker {w} lost again after {self.replacements - 1} "
                               f"replacements; giving up")
        try:
            ray.kill(self._workers[w], no_restart=True)
        except Exception:
            pass
        self._workers[w] = self._spawn(self.shares[w])
        self._await_started([self._workers[w]])
        return self._workers[w]


class _Gathering:
    """One run's chunks in flight: one chunk per worker at a time, fed the
    reference of that share's latest snapshot, from which a recovering
    worker replays. (A restarted actor may run its retried calls out of
    order, so a worker never holds a call whose snapshot does not exist
    yet.) Results are kept by (worker, chunk), so a chunk that arrives twice
    after a recovery counts once. With `merge`, each worker, once its chunks
    are all in, sorts its share's episode statistics by env itself, from
    the chunk results in the object store; the driver then only joins the
    workers' parts in order."""

    def __init__(self, rollouts: Rollouts, run_id: int, run_ref: Any, chunks: List[int],
                 timeout: Optional[float], merge: bool = False):
        self.rollouts, self.run_id, self.run_ref, self.chunks = rollouts, run_id, run_ref, chunks
        self.deadline = None if timeout is None else time.monotonic() + timeout
        self.first_steps = [sum(chunks[:c]) for c in range(len(chunks))]
        self.merge = merge
        k = rollouts.num_workers
        # Per worker and chunk: the result (or, to merge, its reference).
        self.results: List[Dict[int, Any]] = [{} for _ in range(k)]
        self.merged: List[Optional[Dict[str, Any]]] = [None] * k
        # Each worker's next chunk, and its share's latest snapshot (None:
        # the run's start), from which a recovering worker replays.
        self.next_chunk = [0] * k
        self.snapshot: List[Any] = [None] * k
        # result reference -> (worker, chunk or _MERGE, snapshot reference)
        self.pending: Dict[Any, Tuple[int, int, Any]] = {}

    def submit(self, w: int) -> None:
        c = self.next_chunk[w]
        actor = self.rollouts._workers[w]
        if c == len(self.chunks):
            if self.merge and self.merged[w] is None:
                refs = [self.results[w][c] for c in range(len(self.chunks))]
                ref = actor.merge.remote(self.rollouts.num_players, *refs)
                self.pending[ref] = (w, _MERGE, None)
            return
        result_ref, state_ref = actor.play.options(num_returns=2).remote(
            self.run_id, [self.run_ref], c, [self.snapshot[w]], self.first_steps[c],
            self.chunks[c])
        self.pending[result_ref] = (w, c, state_ref)

    def start_over(self, w: int) -> None:
        """Share `w` replays from the run's start, its results gathered anew:
        what it would resume from went with its node."""
        self.results[w], self.next_chunk[w], self.snapshot[w] = {}, 0, None

    def gather(self) -> List[List[Dict[str, Any]]]:
        """Per worker, its chunks' results in order; with `merge`, its one
        merged part."""
        for w in range(self.rollouts.num_workers):
            self.submit(w)
        while self.pending:
            remaining = None if self.deadline is None else self.deadline - time.monotonic()
            if remaining is not None and remaining <= 0:
                raise TimeoutError("the rollout did not finish within its timeout")
            ready, _ = ray.wait(list(self.pending), num_returns=1, timeout=remaining)
            for ref in ready:
                w, c, state_ref = self.pending.pop(ref)
                try:
                    result = ray.get(ref)
                except _LOST:
                    self.rollouts._replace(w)
                    self.submit(w)
                    continue
                except _GONE:
                    # A chunk result that the merge needs went with its node.
                    self.start_over(w)
                    self.rollouts._replace(w)
                    self.submit(w)
                    continue
                except rex.RayTaskError as error:
                    if not isinstance(error.cause, _GONE):
                        if state_ref is not None:
                            _read_off(state_ref)
                        raise _worker_fault(w, error) from None
                    if c == _MERGE:
                        self.start_over(w)
                    else:
                        # The snapshot to resume from went with its node:
                        # the share replays from the run's start.
                        self.snapshot[w] = None
                    self.rollouts._replace(w)
                    self.submit(w)
                    continue
                if c == _MERGE:
                    self.merged[w] = result
                    continue
                if result.pop("snapshot"):
                    self.snapshot[w] = state_ref
                self.results[w].setdefault(c, ref if self.merge else result)
                self.next_chunk[w] = c + 1
                self.submit(w)
        if self.merge:
            return [[cast(Dict[str, Any], part)] for part in self.merged]
        return [[worker[c] for c in range(len(self.chunks))] for worker in self.results]


# The chunk number that stands for a worker's merge of its chunks.
_MERGE = -1


def _read_off(ref: Any) -> None:
    # The failed call's snapshot holds the same error; read here, Ray does
    # not report it again as never handled.
    try:
        ray.get(ref, timeout=10)
    except Exception:
        pass


def _worker_fault(w: int, error: Exception) -> Exception:
    cause = getattr(error, "cause", None)
    if isinstance(cause, PolicyError):
        return cause
    return RolloutError(f"worker {w} failed: {type(cause).__name__ if cause else ''} "
                        f"{cause if cause is not None else error}")


def _count(what: str, value: Any, least: int) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    count: int = value.__index__()
    if count < least:
        raise ValueError(f"{what} must be at least {least}, not {count}")
    return count


def rollout(name: str, num_envs: int, num_steps: int, policy: Any = "random", *,
            num_workers: int = 1, seed: int = 0, record: str = "trajectories",
            options: Optional[Dict[str, Any]] = None, address: Optional[str] = None,
            rotate_seats: bool = False, max_restarts: int = 3, cpus_per_worker: float = 1.0,
            chunk_steps: int = 256, timeout: Optional[float] = None,
            snapshot_steps: Optional[int] = None, connect_timeout: float = 10.0,
            runtime_env: Optional[Dict[str, Any]] = None) -> Union[Trajectories, Summary]:
    """Starts `num_workers` workers, plays one run (see `Rollouts.run`),
    gathers it and removes the workers: `Rollouts` in one call."""
    with Rollouts(name, num_envs, num_workers, options=options, address=address,
                  max_restarts=max_restarts, cpus_per_worker=cpus_per_worker,
                  connect_timeout=connect_timeout, runtime_env=runtime_env) as rollouts:
        return rollouts.run(num_steps, policy, seed=seed, record=record,
                            rotate_seats=rotate_seats, chunk_steps=chunk_steps, timeout=timeout,
                            snapshot_steps=snapshot_steps)


def evaluate(name: str, num_envs: int, num_steps: int, policies: Any, **kwargs: Any) -> Summary:
    """`rollout` with record="stats": the finished episodes' returns,
    lengths and win rates."""
    # record="stats" makes rollout return a Summary.
    return cast(Summary, rollout(name, num_envs, num_steps, policies, record="stats", **kwargs))
