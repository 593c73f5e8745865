"""The rollout worker: one share of the envs, as one `tavlix_rl.VectorEnv`,
played in chunks of steps.

Each chunk starts from a snapshot (the vector env pickled with the worker's
bookkeeping) and returns the next one beside its results. The worker keeps
the latest snapshot live between chunks, so nothing is unpickled on the
common path; a restarted or replacement worker starts from the snapshot the
driver hands it and replays the lost chunk exactly. The class is plain
Python; the driver makes it a Ray actor.
"""

import os
import pickle
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import ray

import tavlix_rl

from .policies import RandomPolicy, label
from .results import PolicyError

RECORDS = ("trajectories", "stats")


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
    one per seat), what to record and whether env g hands seat s to policy
    (s + g) mod players."""

    seed: int
    policies: Tuple[Any, ...]
    record: str
    rotate_seats: bool = False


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

    def pid(self) -> int:
        return os.getpid()

    def start(self, run: Run) -> Snapshot:
        """The run's first snapshot: every env of the share reset from the
        root seed and its global index."""
        vec = make_vector_env(self.share, run.seed)
        n = self.share.num_envs
        return Snapshot(vec=vec, step=0, running=np.zeros((n, vec.num_players)),
                        lengths=np.zeros(n, dtype=np.int64))

    def play(self, run_id: int, run_box: Sequence[Any], chunk: int, state_box: Sequence[Any],
             steps: int) -> Tuple[Dict[str, Any], Snapshot]:
        """Plays chunk `chunk` of run `run_id`: `steps` steps from the
        snapshot after chunk - 1 (or from the start for chunk 0). The run
        and the snapshot come in one-element lists, so Ray hands over their
        references unresolved and this worker fetches them only when it does
        not hold them already."""
        run = self._runs.get(run_id)
        if run is None:
            run = _fetch(run_box[0])
            self._runs = {run_id: run}
        if chunk == 0:
            state = self.start(run)
        elif self._live_key == (run_id, chunk - 1) and self._live is not None:
            state = self._live
        else:
            # A snapshot read from the object store is read-only and may be
            # needed again if this worker dies too: play on a private copy.
            state = pickle.loads(pickle.dumps(_fetch(state_box[0])))
        self._live, self._live_key = None, None
        result = play_steps(self.share, run, state, steps)
        state.chunk = chunk + 1
        self._live, self._live_key = state, (run_id, chunk)
        return result, state


def _fetch(value: Any) -> Any:
    # A Ray object reference when called through Ray; the value itself when
    # the worker is used directly.
    return ray.get(value) if isinstance(value, ray.ObjectRef) else value


def play_steps(share: Share, run: Run, state: Snapshot, steps: int) -> Dict[str, Any]:
    """Advances `state` by `steps` steps of the run's policies and returns
    what the run records for them. The vector env's result arrays are read
    in place: they hold until its next call."""
    vec = state.vec
    n, players = share.num_envs, vec.num_players
    envs = np.arange(share.first_env, share.first_env + n)
    recorder = (_TrajectoryRecorder if run.record == "trajectories" else _StatsRecorder)(
        steps, vec, envs)
    policies = run.policies
    samples_needed = any(getattr(p, "uses_samples", False) for p in policies)
    # Uniform play needs no policy call: the samples are the actions (0,
    # ignored, where the next step resets).
    sampled_only = len(policies) == 1 and isinstance(policies[0], RandomPolicy)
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
        done = vec.terminated | vec.truncated
        ended = np.flatnonzero(done)
        recorder.after(state, vec, ended)
        if ended.size:
            state.running[ended] = 0.0
            state.lengths[ended] = 0
        state.step += 1
    return recorder.result()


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
        self.envs = envs
        self.parts: List[Tuple[np.ndarray, ...]] = []
        self.steps = 0

    def before(self, vec: Any, actions: np.ndarray, done: np.ndarray) -> None:
        pass

    def after(self, state: Snapshot, vec: Any, ended: np.ndarray) -> None:
        self.steps += self.envs.size
        if ended.size:
            self.parts.append((self.envs[ended], state.running[ended], state.lengths[ended],
                               vec.truncated[ended]))

    def result(self) -> Dict[str, Any]:
        if not self.parts:
            return {"envs": np.zeros(0, np.int64), "returns": np.zeros(0), "lengths":
                    np.zeros(0, np.int64), "truncated": np.zeros(0, bool), "steps": self.steps}
        envs, returns, lengths, truncated = (np.concatenate(x) for x in zip(*self.parts))
        return {"envs": envs, "returns": returns.ravel(), "lengths": lengths,
                "truncated": truncated, "steps": self.steps}
