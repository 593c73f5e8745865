"""The rollout worker: one share of the envs, as one `tavlix_rl.VectorEnv`,
played in chunks of steps.

The worker keeps its state (the vector env and the unfinished episodes'
bookkeeping) live between chunks. Now and then, at the end of a chunk, it
also returns a snapshot of that state, pickled: as often as a lost worker's
replay needs, not at every chunk, since pickling every env of the share
costs as much as tens of steps. A restarted or replacement worker starts
from the latest snapshot the driver hands it (or from the root seed when
there is none yet), replays the steps from there to the start of the lost
chunk without recording them, and plays the chunk exactly as the lost
worker would have. The class is plain Python; the driver makes it a Ray
actor.
"""

import os
import pickle
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import ray

import tavlix_rl

from .policies import RandomPolicy, label
from .results import PolicyError

RECORDS = ("trajectories", "stats")

# With automatic snapshots, a worker snapshots at the end of a chunk once it
# has played at least SNAPSHOT_SECONDS since its last snapshot and at least
# SNAPSHOT_RATIO times as long as that snapshot took: snapshots then cost at
# most 1 / SNAPSHOT_RATIO of the play, and a lost worker replays about
# SNAPSHOT_SECONDS of play, or less than a short run.
SNAPSHOT_SECONDS = 1.0
SNAPSHOT_RATIO = 50.0


@dataclass(frozen=True)
class Share:
    """Which envs a worker owns: global indices first_env .. first_env +
    num_envs - 1 of game `name` made with `options`."""

    worker: int
    name: str
    options: Dict[str, Any]
    first_env: int
    num_envs: int


@dataclass(frozen=True)
class Run:
    """One rollout: the root seed, the policies (one for every seat, or
    one per seat), what to record, whether env g hands seat s to policy
    (s + g) mod players, and the steps between snapshots (None: chosen by
    the worker from what its snapshots cost, see SNAPSHOT_SECONDS)."""

    seed: int
    policies: Tuple[Any, ...]
    record: str
    rotate_seats: bool = False
    snapshot_steps: Optional[int] = None


@dataclass
class Snapshot:
    """Everything a worker needs to continue a run: the vector env (which
    pickles with its generators and its current results) and the
    unfinished episodes' bookkeeping."""

    vec: Any
    step: int
    running: np.ndarray        # envs × players: the returns so far
    lengths: np.ndarray        # envs: actions taken in the current episode
    chunk: int = 0             # the chunks played so far


def make_vector_env(share: Share, seed: int) -> Any:
    """The share's vector env, one thread (the workers are the parallelism),
    reset from the root seed. A vector env seeds its env i with seed + i,
    so seeding this share's with seed + first_env gives global env g the
    seed seed + g: the same as one vector env of all the envs would."""
    vec = tavlix_rl.VectorEnv(share.name, share.num_envs, threads=1, **share.options)
    vec.reset(seed=(seed + share.first_env) % 2**64)
    return vec


class RolloutWorker:
    """Plays one share of the envs. Used as a Ray actor by the driver; as a
    plain object it plays the same steps in this process."""

    def __init__(self, share: Share):
        self.share = share
        self._runs: Dict[int, Run] = {}
        self._live: Optional[Snapshot] = None
        self._live_key: Optional[Tuple[int, int]] = None
        # Since the live state's last snapshot (or its start): the step it
        # was at, the seconds played; and what that snapshot took.
        self._snapshot_step = 0
        self._played = 0.0
        self._snapshot_cost = 0.0

    def pid(self) -> int:
        return os.getpid()

    def start(self, run: Run) -> Snapshot:
        """The run's first state: every env of the share reset from the
        root seed and its global index."""
        vec = make_vector_env(self.share, run.seed)
        n = self.share.num_envs
        return Snapshot(vec=vec, step=0, running=np.zeros((n, vec.num_players)),
                        lengths=np.zeros(n, dtype=np.int64))

    def play(self, run_id: int, run_box: Sequence[Any], chunk: int, state_box: Sequence[Any],
             first_step: int, steps: int) -> Tuple[Dict[str, Any], Optional[bytes]]:
        """Plays chunk `chunk` of run `run_id`: steps `first_step` ..
        `first_step + steps - 1`. The worker continues its live state when
        it has just played chunk - 1 of this run; otherwise it starts from
        the snapshot in `state_box` (pickled; None: the run's start) and
        replays the steps up to `first_step` unrecorded. The run and the
        snapshot come in one-element lists, so Ray hands over their
        references unresolved and this worker fetches them only when it
        needs them.

        Returns the chunk's results and, when the worker took one at its
        end, the snapshot after it (pickled), else None; the results'
        "snapshot" entry says which."""
        run = self._runs.get(run_id)
        if run is None:
            run = _fetch(run_box[0])
            self._runs = {run_id: run}
        if self._live_key == (run_id, chunk - 1) and self._live is not None:
            state = self._live
        else:
            blob = _fetch(state_box[0]) if chunk > 0 else None
            # Unpickled, the snapshot is this worker's own copy: the one in
            # the object store stays as it was for any later recovery.
            state = self.start(run) if blob is None else pickle.loads(blob)
            self._snapshot_step, self._played, self._snapshot_cost = state.step, 0.0, 0.0
            if state.step > first_step:
                raise RuntimeError(f"the snapshot is at step {state.step}, after the chunk's "
                                   f"first step {first_step}")
            if state.step < first_step:
                play_steps(self.share, run, state, first_step - state.step, record=False)
        self._live, self._live_key = None, None
        began = time.perf_counter()
        result = play_steps(self.share, run, state, steps)
        self._played += time.perf_counter() - began
        state.chunk = chunk + 1
        snapshot = None
        if self._snapshot_due(run, state):
            began = time.perf_counter()
            snapshot = pickle.dumps(state, protocol=pickle.HIGHEST_PROTOCOL)
            self._snapshot_cost = time.perf_counter() - began
            self._snapshot_step, self._played = state.step, 0.0
        result["snapshot"] = snapshot is not None
        self._live, self._live_key = state, (run_id, chunk)
        return result, snapshot

    def merge(self, num_players: int, *parts: Dict[str, Any]) -> Dict[str, Any]:
        """The episode statistics of this share's chunks, given in chunk
        order, as one part sorted by env, each env's episodes in the order
        they were played. Done here, on the worker's node, so that the
        driver only joins the workers' parts, which follow one another."""
        return merge_stats(self.share, num_players, parts)

    def _snapshot_due(self, run: Run, state: Snapshot) -> bool:
        if run.snapshot_steps is not None:
            return state.step - self._snapshot_step >= run.snapshot_steps
        return self._played >= max(SNAPSHOT_SECONDS, SNAPSHOT_RATIO * self._snapshot_cost)


def _fetch(value: Any) -> Any:
    # A Ray object reference when called through Ray; the value itself when
    # the worker is used directly.
    return ray.get(value) if isinstance(value, ray.ObjectRef) else value


def play_steps(share: Share, run: Run, state: Snapshot, steps: int,
               record: bool = True) -> Dict[str, Any]:
    """Advances `state` by `steps` steps of the run's policies and returns
    what the run records for them (nothing when not `record`: a replay).
    The vector env's result arrays are read in place: they hold until its
    next call."""
    vec = state.vec
    n, players = share.num_envs, vec.num_players
    policies = run.policies
    samples_needed = any(getattr(p, "uses_samples", False) for p in policies)
    # Uniform play needs no policy call: the samples are the actions (0,
    # ignored, where the next step resets).
    sampled_only = len(policies) == 1 and isinstance(policies[0], RandomPolicy)
    if sampled_only and (run.record == "stats" or not record):
        return _play_sampled(share, state, steps, record)
    envs = np.arange(share.first_env, share.first_env + n)
    recorder = (_TrajectoryRecorder if run.record == "trajectories" and record
                else _StatsRecorder)(steps, vec, envs)
    actions = np.zeros(n, dtype=np.int64)
    done = vec.terminated | vec.truncated
    for _ in range(steps):
        live = ~done
        samples = vec.sample_actions() if samples_needed else None
        if sampled_only and samples is not None:
            np.copyto(actions, samples)
        else:
            actions.fill(0)
            if len(policies) == 1:
                seat_policy = None
            elif run.rotate_seats:
                seat_policy = (vec.current_player + envs) % players
            else:
                seat_policy = vec.current_player
            for index, policy in enumerate(policies):
                chosen = live if seat_policy is None else live & (seat_policy == index)
                rows = np.flatnonzero(chosen)
                if rows.size:
                    actions[rows] = _act(policy, share, state, rows, samples, envs)
        recorder.before(vec, actions, done)
        vec.step(actions)
        state.lengths += live
        state.running += vec.rewards
        np.logical_or(vec.terminated, vec.truncated, out=done)
        ended = np.flatnonzero(done)
        recorder.after(state, vec, ended)
        if ended.size:
            state.running[ended] = 0.0
            state.lengths[ended] = 0
        state.step += 1
    return recorder.result() if record else {}


def _play_sampled(share: Share, state: Snapshot, steps: int, record: bool) -> Dict[str, Any]:
    """Uniform play, episode statistics recorded (or none, for a replay),
    with as little numpy work per step as the bookkeeping allows: the
    samples go to the vector env as they are, the running returns grow in
    place, and an episode's length comes from the step it began at, so only
    the envs whose episode just ended are touched one by one."""
    vec = state.vec
    n = share.num_envs
    running, rewards = state.running, vec.rewards
    done = np.logical_or(vec.terminated, vec.truncated)
    # began[i]: the step (of this call, from 0) at which env i's running
    # episode took its first action. An env that ended on the step before
    # this call autoresets on step 0, so its next episode begins at step 1.
    began = done.astype(np.int64) - state.lengths
    parts: List[Tuple[np.ndarray, ...]] = []
    for t in range(steps):
        vec.step(vec.sample_actions())
        np.add(running, rewards, out=running)
        np.logical_or(vec.terminated, vec.truncated, out=done)
        ended = np.flatnonzero(done)
        if ended.size:
            if record:
                parts.append((ended, running[ended], t + 1 - began[ended],
                              vec.truncated[ended]))
            running[ended] = 0.0
            # The next step autoresets these envs; their next episode's
            # first action is the step after.
            began[ended] = t + 2
    np.maximum(steps - began, 0, out=state.lengths)
    state.step += steps
    if not record:
        return {}
    return _stats(parts, share.first_env, n * steps)


def merge_stats(share: Share, num_players: int, parts: Sequence[Dict[str, Any]]
                ) -> Dict[str, Any]:
    """One share's chunk statistics (in chunk order) as one part, sorted by
    env and then by order of play."""
    envs = np.concatenate([p["envs"] for p in parts])
    # A stable sort keeps each env's episodes in the order they were played;
    # on keys of 16 bits numpy sorts by radix, in linear time.
    local = envs - share.first_env
    keys = local.astype(np.uint16) if share.num_envs <= 2**16 else local
    order = np.argsort(keys, kind="stable")
    returns = np.concatenate([p["returns"].reshape(-1, num_players) for p in parts])
    return {"envs": envs[order], "returns": returns[order].ravel(),
            "lengths": np.concatenate([p["lengths"] for p in parts])[order],
            "truncated": np.concatenate([p["truncated"] for p in parts])[order],
            "steps": sum(int(p["steps"]) for p in parts)}


def _stats(parts: List[Tuple[np.ndarray, ...]], first_env: int, steps: int) -> Dict[str, Any]:
    """The finished episodes, in the order they ended: (rows, returns,
    lengths, truncated) per step, rows indexing the share."""
    if not parts:
        return {"envs": np.zeros(0, np.int64), "returns": np.zeros(0), "lengths":
                np.zeros(0, np.int64), "truncated": np.zeros(0, bool), "steps": steps}
    rows, returns, lengths, truncated = (np.concatenate(x) for x in zip(*parts))
    return {"envs": rows + first_env, "returns": returns.ravel(), "lengths": lengths,
            "truncated": truncated, "steps": steps}


def _act(policy: Callable[..., Any], share: Share, state: Snapshot, rows: np.ndarray,
         samples: Optional[np.ndarray], envs: np.ndarray) -> np.ndarray:
    """The policy's actions for `rows`, checked: one integer per row, each
    legal in its env. Any fault is a PolicyError naming worker, env, step."""
    vec = state.vec
    every = rows.size == share.num_envs
    observations = vec.observations if every else vec.observations[rows]
    masks = vec.legal_action_mask if every else vec.legal_action_mask[rows]
    if samples is not None and not every:
        samples = samples[rows]
    actions_space = vec.num_actions

    def call(pick: slice) -> Any:
        if samples is not None and getattr(policy, "uses_samples", False):
            return policy(observations[pick], masks[pick], samples[pick])
        return policy(observations[pick], masks[pick])

    def fault(env: Optional[int], what: str) -> PolicyError:
        where = f"env {env}" if env is not None else f"envs {envs[rows[0]]}..{envs[rows[-1]]}"
        return PolicyError(f"worker {share.worker}, {where}, step {state.step}: policy "
                           f"{label(policy)} {what}", share.worker, env, state.step)

    try:
        out = call(slice(None))
    except Exception as error:
        # Which env's row makes it raise: asked one row at a time.
        env = None
        for i in range(rows.size):
            try:
                call(slice(i, i + 1))
            except Exception:
                env = int(envs[rows[i]])
                break
        raise fault(env, f"raised {type(error).__name__}: {error}") from error
    try:
        out = np.asarray(out)
    except Exception as error:
        raise fault(None, f"returned {type(out).__name__}, not an array of actions: "
                          f"{error}") from error
    if out.shape != (rows.size,):
        raise fault(None, f"returned actions of shape {out.shape}, expected ({rows.size},)")
    if out.dtype.kind not in "iu":
        raise fault(None, f"returned actions of dtype {out.dtype}, expected integers")
    bad = np.flatnonzero((out < 0) | (out >= actions_space))
    if bad.size:
        i = int(bad[0])
        raise fault(int(envs[rows[i]]), f"returned action {int(out[i])}, outside 0 to "
                                        f"{actions_space - 1}")
    out = out.astype(np.int64, copy=False)
    illegal = np.flatnonzero(~masks[np.arange(rows.size), out])
    if illegal.size:
        i = int(illegal[0])
        legal = np.flatnonzero(masks[i]).tolist()
        raise fault(int(envs[rows[i]]), f"returned illegal action {int(out[i])}; legal "
                                        f"actions: {legal}")
    return out


class _TrajectoryRecorder:
    def __init__(self, steps: int, vec: Any, envs: np.ndarray):
        n = envs.size
        self.t = 0
        self.data: Dict[str, np.ndarray] = {
            "observations": np.empty((steps, n) + tuple(vec.observation_shape), np.float32),
            "actions": np.empty((steps, n), np.int64),
            "rewards": np.empty((steps, n, vec.num_players), np.float64),
            "terminated": np.empty((steps, n), bool),
            "truncated": np.empty((steps, n), bool),
            "masks": np.empty((steps, n, vec.num_actions), bool),
            "players": np.empty((steps, n), np.int64),
        }

    def before(self, vec: Any, actions: np.ndarray, done: np.ndarray) -> None:
        d, t = self.data, self.t
        d["observations"][t] = vec.observations
        d["masks"][t] = vec.legal_action_mask
        d["players"][t] = vec.current_player
        d["actions"][t] = actions
        d["actions"][t][done] = -1

    def after(self, state: Snapshot, vec: Any, ended: np.ndarray) -> None:
        d, t = self.data, self.t
        d["rewards"][t] = vec.rewards
        d["terminated"][t] = vec.terminated
        d["truncated"][t] = vec.truncated
        self.t += 1

    def result(self) -> Dict[str, Any]:
        return self.data


class _StatsRecorder:
    def __init__(self, steps: int, vec: Any, envs: np.ndarray):
        self.first_env, self.num_envs = int(envs[0]), envs.size
        self.parts: List[Tuple[np.ndarray, ...]] = []
        self.steps = 0

    def before(self, vec: Any, actions: np.ndarray, done: np.ndarray) -> None:
        pass

    def after(self, state: Snapshot, vec: Any, ended: np.ndarray) -> None:
        self.steps += self.num_envs
        if ended.size:
            self.parts.append((ended, state.running[ended], state.lengths[ended],
                               vec.truncated[ended]))

    def result(self) -> Dict[str, Any]:
        return _stats(self.parts, self.first_env, self.steps)
