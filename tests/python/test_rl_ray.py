"""tavlix_rl.ray on a local Ray cluster that these tests start and stop:
the same results whatever the worker count, snapshots that continue on
another worker, recovery from a killed worker, and policy faults reported
with their place."""

import os
import pathlib
import pickle
import subprocess
import sys
import time

import numpy as np
import pytest

if os.environ.get("TAVLIX_SANITIZED"):
    # Ray's own native libraries and processes would run under the
    # preloaded sanitizer runtime, and their reports are not this module's.
    pytest.skip("Ray does not run under the preloaded sanitizers", allow_module_level=True)

import tavlix_rl
from ray_policies import (KillOnce, beyond, column, corner_again, first_legal, floats,
                          not_an_array, raises_on_taken_corner)

# The test command installs Ray; elsewhere these tests need the `ray` extra.
ray = pytest.importorskip("ray")
tray = pytest.importorskip("tavlix_rl.ray")

HERE = pathlib.Path(__file__).parent


@pytest.fixture(scope="module")
def cluster():
    # The workers import ray_policies, beside this file, to unpickle the
    # policies of these tests.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join([str(HERE)] + ([saved] if saved else []))
    ray.init(num_cpus=4, include_dashboard=False, object_store_memory=256 * 2**20,
             logging_level="WARNING", log_to_driver=False)
    try:
        yield
    finally:
        ray.shutdown()
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


@pytest.mark.parametrize("num_envs, num_workers, expected", [
    (10, 1, [(0, 10)]),
    (10, 3, [(0, 4), (4, 3), (7, 3)]),
    (8, 4, [(0, 2), (2, 2), (4, 2), (6, 2)]),
    (3, 3, [(0, 1), (1, 1), (2, 1)]),
])
def test_split_gives_contiguous_even_shares(num_envs, num_workers, expected):
    assert tray.split(num_envs, num_workers) == expected


def play_in_process(name, num_envs, steps, seed, options=None):
    """Random play of one VectorEnv in this process, as the workers play it:
    the envs' own samples, the action of a finished env ignored."""
    vec = tavlix_rl.VectorEnv(name, num_envs, seed=seed, threads=1, **(options or {}))
    vec.reset(seed=seed)
    actions, rewards = [], []
    for _ in range(steps):
        done = np.asarray(vec.terminated) | np.asarray(vec.truncated)
        sample = np.array(vec.sample_actions())
        sample[done] = 0
        vec.step(sample)
        sample[done] = -1
        actions.append(sample.copy())
        rewards.append(np.array(vec.rewards))
    return np.array(actions), np.array(rewards)


GAMES = [("tictactoe", {}), ("blackjack", {"n_players": 2}), ("checkers", {}),
         ("poker", {"n_players": 3})]


@pytest.mark.parametrize("name, options", GAMES)
def test_results_are_the_same_whatever_the_worker_count(cluster, name, options):
    num_envs, steps = 12, 40
    runs = {(k, chunk): tray.rollout(name, num_envs, steps, num_workers=k, seed=99,
                                     options=options, chunk_steps=chunk)
            for k, chunk in [(1, 40), (2, 7), (4, 16)]}
    base = runs[(1, 40)]
    for key, run in runs.items():
        for field in tray.Trajectories.FIELDS:
            np.testing.assert_array_equal(getattr(run, field), getattr(base, field),
                                          err_msg=f"{field} at {key}")
    # Env g is the vector env's env g: the same seed split as one VectorEnv.
    actions, rewards = play_in_process(name, num_envs, steps, 99, options)
    np.testing.assert_array_equal(base.actions, actions)
    np.testing.assert_array_equal(base.rewards, rewards)
    assert base.observations.shape == (steps, num_envs) + tavlix_rl.make(name, **options).observation_shape
    # Another seed plays other games.
    other = tray.rollout(name, num_envs, steps, num_workers=2, seed=100, options=options)
    assert not np.array_equal(other.actions, base.actions)


def test_trajectories_keep_the_episode_bookkeeping(cluster):
    run = tray.rollout("tictactoe", 16, 60, num_workers=2, seed=3)
    live = run.actions >= 0
    # Every action taken was legal where it was taken, by the player to move.
    t, g = np.nonzero(live)
    assert run.masks[t, g, run.actions[t, g]].all()
    assert (run.players[live] >= 0).all()
    # The step after an ended episode is the autoreset: no action, no player,
    # no reward; and every other row is a live one.
    ended = run.terminated | run.truncated
    np.testing.assert_array_equal(~live[1:], ended[:-1])
    assert live[0].all()
    assert (run.rewards[~live] == 0).all() and (run.players[~live] == -1).all()
    # A decided tic-tac-toe game pays +1 and -1, a draw nothing.
    final = run.rewards[ended]
    assert set(map(tuple, final)) <= {(1.0, -1.0), (-1.0, 1.0), (0.0, 0.0)}


def episodes_from(run):
    """(env, returns, length) of every finished episode of `run`, in env
    order, from its rows."""
    out = []
    for g in range(run.num_envs):
        total, length = np.zeros(run.rewards.shape[2]), 0
        for t in range(run.num_steps):
            total += run.rewards[t, g]
            length += run.actions[t, g] >= 0
            if run.terminated[t, g] or run.truncated[t, g]:
                out.append((g, tuple(total), length))
                total, length = np.zeros_like(total), 0
    return out


def test_summary_counts_the_episodes_the_trajectories_hold(cluster):
    with tray.Rollouts("tictactoe", 20, 2) as rollouts:
        run = rollouts.run(50, seed=11)
        summary = rollouts.run(50, seed=11, record="stats", chunk_steps=9)
    expected = episodes_from(run)
    got = [(int(g), tuple(r), int(n))
           for g, r, n in zip(summary.envs, summary.returns, summary.lengths)]
    assert got == expected
    assert summary.steps == 20 * 50
    # The one-call form, on other workers, sums up the same episodes.
    alone = tray.evaluate("tictactoe", 20, 50, "random", num_workers=4, seed=11)
    np.testing.assert_array_equal(alone.returns, summary.returns)
    np.testing.assert_array_equal(alone.envs, summary.envs)


def test_the_expert_beats_random_play_from_either_seat(cluster):
    summary = tray.evaluate("tictactoe", 200, 40, ["expert", "random"], num_workers=2,
                            seed=5, rotate_seats=True)
    expert, _, _ = summary.win_rate(0)
    random_play, _, high = summary.win_rate(1)
    assert summary.num_episodes > 500
    assert expert > 0.6 and high < 0.2
    # Rotated seats: the expert played both sides about equally often.
    seats = summary.seat_of(0)
    assert abs((seats == 0).mean() - 0.5) < 0.1
    assert expert + random_play + summary.draw_rate()[0] == pytest.approx(1.0)
    # Whoever sits there, the seats' wins are the policies' wins.
    seat_wins = summary.seat_win_rate(0)[0] + summary.seat_win_rate(1)[0]
    assert seat_wins == pytest.approx(expert + random_play)
    # Env 0 seats the expert first, env 1 second, and so on.
    np.testing.assert_array_equal(seats, summary.envs % 2)


def advance(env, steps):
    """Plays `steps` steps with draws from the env's own generators, so the
    play depends on the generator state that a snapshot carries."""
    trace = []
    for _ in range(steps):
        if isinstance(env, tavlix_rl.VectorEnv):
            env.step(env.sample_actions())
            trace.append((np.array(env.observations), np.array(env.rewards)))
        else:
            if env.terminated or env.truncated:
                env.reset()
            env.step(env.expert_action() if env.name == "tictactoe" else env.legal_actions()[0])
            trace.append((env.observation(0), np.array(env.rewards)))
    return env, trace


@ray.remote
class Holder:
    def pid(self):
        return os.getpid()

    def advance(self, env, steps):
        return advance(env, steps)[0]


def snapshot_cases():
    vec = tavlix_rl.VectorEnv("blackjack", 6, seed=21, threads=1, n_players=2)
    vec.reset(seed=21)
    single = tavlix_rl.make("tictactoe")
    single.reset(seed=4)
    return [pytest.param(vec, 6, id="vector"), pytest.param(single, 5, id="single")]


@pytest.mark.parametrize("env, steps", snapshot_cases())
def test_a_snapshot_continues_identically_on_another_worker(cluster, env, steps):
    _, expected = advance(pickle.loads(pickle.dumps(env)), 3 * steps)
    first, second = Holder.remote(), Holder.remote()
    assert ray.get(first.pid.remote()) != ray.get(second.pid.remote())
    # Pickled here, played on one worker, carried by the object store to the
    # other, played on there, and back here to play on.
    ref = first.advance.remote(env, steps)
    moved = ray.get(second.advance.remote(ref, steps))
    _, rest = advance(moved, steps)
    _, seen = advance(pickle.loads(pickle.dumps(env)), 2 * steps)
    for (obs, rewards), (want_obs, want_rewards) in zip(seen + rest, expected):
        np.testing.assert_array_equal(obs, want_obs)
        np.testing.assert_array_equal(rewards, want_rewards)


# Every env plays first_legal's one game: 7 moves and the autoreset step, so
# the 22nd policy call is at step 24, the first of chunk 6 (of 4 steps). The
# worker killed there resumes from its latest snapshot: none with automatic
# snapshots on envs this small (it replays 24 steps), step 24 with one every
# 4 steps (it replays nothing), step 20 with one every 20 (it replays chunk 5).
@pytest.mark.parametrize("max_restarts, replaced, snapshot_steps, record", [
    (2, 0, None, "trajectories"),
    (2, 0, 4, "trajectories"),
    (0, 1, 20, "trajectories"),
    (0, 1, None, "stats"),
    (2, 0, 20, "stats"),
])
def test_a_killed_worker_is_recovered_without_loss_or_double_count(
        cluster, tmp_path, max_restarts, replaced, snapshot_steps, record):
    undisturbed = tray.rollout("tictactoe", 9, 30, first_legal, num_workers=3, seed=8,
                               chunk_steps=4)
    marker = tmp_path / "killed"
    with tray.Rollouts("tictactoe", 9, 3, max_restarts=max_restarts) as rollouts:
        pids = ray.get([w.pid.remote() for w in rollouts.workers])
        run = rollouts.run(30, KillOnce(marker, 22), seed=8, chunk_steps=4, record=record,
                           snapshot_steps=snapshot_steps)
        after = ray.get([w.pid.remote() for w in rollouts.workers])
        stats = rollouts.run(30, first_legal, seed=8, record="stats")
    assert marker.exists()
    # Exactly one worker process died and was restarted or replaced.
    assert sum(a != b for a, b in zip(pids, after)) == 1
    assert rollouts.replacements == replaced
    expected = episodes_from(undisturbed)
    assert stats.num_episodes == len(expected)
    if record == "trajectories":
        for field in tray.Trajectories.FIELDS:
            np.testing.assert_array_equal(getattr(run, field), getattr(undisturbed, field))
    else:
        got = [(int(g), tuple(r), int(n)) for g, r, n in zip(run.envs, run.returns, run.lengths)]
        assert got == expected
        assert run.steps == 9 * 30


def play_chunks(worker, run, chunks, first_chunk=0, state=None):
    """Plays chunks first_chunk.. of `run` on a plain RolloutWorker, from
    `state` (a pickled snapshot, None: the start); returns per chunk its
    result and its snapshot (None where the worker took none)."""
    out, first = [], sum(chunks[:first_chunk])
    for c in range(first_chunk, len(chunks)):
        result, snapshot = worker.play(1, [run], c, [state], first, chunks[c])
        out.append((result, snapshot))
        first += chunks[c]
    return out


def assert_same_result(got, want):
    # Whether a chunk ended with a snapshot depends on where the worker
    # started from, not what it played.
    assert got.keys() == want.keys()
    for key in want.keys() - {"snapshot"}:
        np.testing.assert_array_equal(got[key], want[key], err_msg=key)


# (game, policy, record): the sampled-only fast path and the policy path.
REPLAYS = [
    ("tictactoe", tray.RandomPolicy(), "stats"),
    ("tictactoe", tray.RandomPolicy(), "trajectories"),
    ("blackjack", first_legal, "stats"),
    ("checkers", first_legal, "trajectories"),
]


@pytest.mark.parametrize("name, policy, record", REPLAYS,
                         ids=[f"{r[0]}-{r[2]}-{type(r[1]).__name__}" for r in REPLAYS])
def test_a_fresh_worker_replays_from_any_snapshot_exactly(name, policy, record):
    # No Ray here: the worker class played in this process, as a restarted
    # actor would, from each snapshot the first worker took and from none.
    share = tray.Share(0, name, {}, 3, 6)
    chunks = [5, 5, 5, 5, 5, 3]
    run = tray.Run(17, (policy,), record, snapshot_steps=10)
    played = play_chunks(tray.RolloutWorker(share), run, chunks)
    # A snapshot once 10 steps have passed since the last: after chunks 1, 3.
    assert [snapshot is not None for _, snapshot in played] == [False, True, False, True,
                                                                False, False]
    assert all(result["snapshot"] == (snapshot is not None) for result, snapshot in played)
    starts = [(0, None)] + [(c + 1, snapshot) for c, (_, snapshot) in enumerate(played)
                            if snapshot is not None]
    for resume_chunk, state in starts:
        for lost in range(resume_chunk, len(chunks)):
            again = play_chunks(tray.RolloutWorker(share), run, chunks, lost, state)
            for (got, _), (want, _) in zip(again, played[lost:]):
                assert_same_result(got, want)


def test_a_worker_refuses_a_snapshot_beyond_its_chunk():
    share = tray.Share(0, "tictactoe", {}, 0, 4)
    run = tray.Run(1, (tray.RandomPolicy(),), "stats", snapshot_steps=1)
    played = play_chunks(tray.RolloutWorker(share), run, [3, 3, 3])
    with pytest.raises(RuntimeError, match="after the chunk's first step 3"):
        tray.RolloutWorker(share).play(1, [run], 1, [played[1][1]], 3, 3)


@pytest.mark.parametrize("num_envs", [7, 2**16 + 5])
def test_a_merge_sorts_a_share_by_env_keeping_the_order_of_play(num_envs):
    # Shares of up to 2**16 envs are sorted on 16-bit keys, larger on int64.
    rng = np.random.default_rng(num_envs)
    share = tray.Share(1, "tictactoe", {}, 1000, num_envs)
    parts, episodes = [], []
    for chunk in range(3):
        rows = np.sort(rng.integers(0, num_envs, 50))
        returns = rng.integers(-1, 2, (50, 2)).astype(float)
        lengths = np.arange(50) + 100 * chunk
        parts.append({"envs": rows + 1000, "returns": returns.ravel(), "lengths": lengths,
                      "truncated": lengths % 3 == 0, "steps": 7})
        episodes += [(int(g) + 1000, tuple(r), int(n)) for g, r, n in zip(rows, returns, lengths)]
    merged = tray.RolloutWorker(share).merge(2, *parts)
    # Python's sort is stable: by env, each env's episodes in chunk order.
    expected = sorted(episodes, key=lambda e: e[0])
    got = [(int(g), tuple(r), int(n)) for g, r, n in
           zip(merged["envs"], merged["returns"].reshape(-1, 2), merged["lengths"])]
    assert got == expected
    np.testing.assert_array_equal(merged["truncated"], merged["lengths"] % 3 == 0)
    assert merged["steps"] == 21


def assert_gone(actor, within=60.0):
    """The actor dies soon: Ray kills asynchronously, so a call made just
    after the kill may still be answered."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            ray.get(actor.pid.remote(), timeout=within)
        except ray.exceptions.RayActorError:
            return
        time.sleep(0.2)
    pytest.fail(f"actor {actor} still answers")


# policy, whether the fault names an env (the worker's first) or the whole
# batch, the step, the words the message must hold.
FAULTS = [
    (raises_on_taken_corner, True, 1, "raised ValueError: corner already taken"),
    (column, None, 0, "shape (4, 1), expected (4,)"),
    (floats, None, 0, "dtype float64"),
    (corner_again, True, 1, "illegal action 0; legal actions: [1, 2, 3, 4, 5, 6, 7, 8]"),
    (beyond, True, 0, "action 9, outside 0 to 8"),
    (not_an_array, None, 0, "shape ()"),
]


@pytest.mark.parametrize("policy, names_env, step, words", FAULTS,
                         ids=[f[0].__name__ for f in FAULTS])
def test_a_faulty_policy_is_reported_with_its_place_and_no_actor_is_left(
        cluster, policy, names_env, step, words):
    rollouts = tray.Rollouts("tictactoe", 8, 2)
    workers = rollouts.workers
    with pytest.raises(tray.PolicyError) as caught:
        rollouts.run(10, policy, seed=1)
    error = caught.value
    first, _ = tray.split(8, 2)[error.worker]
    assert words in str(error)
    assert f"worker {error.worker}," in str(error) and f"step {step}:" in str(error)
    assert error.step == step
    assert error.env == (first if names_env else None)
    for worker in workers:
        assert_gone(worker)
    with pytest.raises(RuntimeError, match="closed"):
        rollouts.run(1)


def unpicklable_policy():
    import threading
    lock = threading.Lock()
    return lambda observations, masks, lock=lock: first_legal(observations, masks)


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(name="go"), ValueError, "unknown game"),
    (dict(num_envs=0), ValueError, "num_envs must be at least 1"),
    (dict(num_envs=2.0), TypeError, "num_envs must be an int"),
    (dict(num_workers=5, num_envs=4), ValueError, "exceeds num_envs"),
    (dict(num_workers=64), ValueError, "CPUs"),
    (dict(options={"n_players": 2}), TypeError, "option"),
    (dict(record="frames"), ValueError, "record must be one of"),
    (dict(policy="minimax"), ValueError, "unknown policy"),
    (dict(policy=42), TypeError, "a policy must be"),
    (dict(policy=["random"] * 3), ValueError, "one per seat"),
    (dict(policy="expert", name="blackjack"), ValueError, "plays tic-tac-toe"),
    (dict(policy=unpicklable_policy()), TypeError, "cannot be pickled"),
    (dict(seed=-1), ValueError, "seed"),
    (dict(seed=2**64), OverflowError, "seed"),
    (dict(num_steps=-3), ValueError, "num_steps"),
    (dict(snapshot_steps=0), ValueError, "snapshot_steps must be at least 1"),
    (dict(snapshot_steps=2.5), TypeError, "snapshot_steps must be an int"),
])
def test_bad_arguments_are_refused_clearly(cluster, kwargs, error, words):
    args = dict(name="tictactoe", num_envs=64, num_steps=5, num_workers=1)
    args.update(kwargs)
    with pytest.raises(error, match=words):
        tray.rollout(args.pop("name"), args.pop("num_envs"), args.pop("num_steps"), **args)


@pytest.mark.parametrize("address, error, words", [
    ("127.0.0.1:1", ConnectionError, "cannot reach the Ray cluster at '127.0.0.1:1'"),
    ("ray://127.0.0.1:1", ConnectionError, "cannot reach"),
    ("192.0.2.1:6379", ConnectionError, "cannot reach"),
    ("http://127.0.0.1:1", ValueError, "expected host:port"),
    ("127.0.0.1:port", ValueError, "not a number"),
])
def test_an_unreachable_cluster_is_a_clear_error_soon(monkeypatch, address, error, words):
    # As in a process that has not connected yet: no cluster is started.
    monkeypatch.setattr(ray, "is_initialized", lambda: False)
    monkeypatch.setattr(ray, "init", lambda **_: pytest.fail("ray.init after a failed probe"))
    start = time.monotonic()
    with pytest.raises(error, match=words):
        tray.connect(address, timeout=2.0)
    assert time.monotonic() - start < 10


def test_tavlix_rl_works_without_ray():
    script = ("import sys; sys.modules['ray'] = None\n"
              "import tavlix_rl\n"
              "env = tavlix_rl.make('tictactoe'); env.reset(seed=1); env.step(4)\n"
              "try:\n    import tavlix_rl.ray\n"
              "except ImportError as error:\n    print(error)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    assert "pip install 'tavlix[ray]'" in result.stdout


def random_positions(count, seed):
    """Tic-tac-toe positions from seeded random play, the player to move
    about to act."""
    env, rng, out = tavlix_rl.make("tictactoe"), np.random.default_rng(seed), []
    env.reset(seed=seed)
    while len(out) < count:
        if env.terminated:
            env.reset()
        out.append(env.clone())
        env.step(int(rng.choice(env.legal_actions())))
    return out


def test_the_batch_expert_chooses_as_the_engine_expert():
    positions = random_positions(3000, 17)
    observations = np.stack([p.observation() for p in positions])
    masks = np.stack([p.legal_action_mask() for p in positions])
    unset = np.full(len(positions), -1)
    chosen = tray.TictactoeExpert()(observations, masks, unset)
    drawn = 0
    for position, action, mask in zip(positions, chosen, masks):
        if action == -1:
            # Neither win, block nor centre: the engine too draws among the
            # free cells, so its answers vary with its generator.
            drawn += 1
            answers = {position.clone(reseed=s).expert_action() for s in range(30)}
            assert answers <= set(np.flatnonzero(mask))
            assert len(answers) > 1 or mask.sum() == 1
        else:
            assert action == position.expert_action()
    assert 0 < drawn < len(positions)


@pytest.mark.parametrize("successes, trials, low, high", [
    (50, 100, 0.4038, 0.5962),
    (0, 10, 0.0, 0.2775),
    (10, 10, 0.7225, 1.0),
    (0, 0, 0.0, 1.0),
])
def test_wilson_interval(successes, trials, low, high):
    got = tray.wilson_interval(successes, trials)
    assert got == pytest.approx((low, high), abs=1e-4)


def test_the_selfplay_example_prints_win_rates(cluster, load_example, capsys):
    summary = load_example("ray_selfplay").main(
        ["--games", "600", "--envs", "60", "--workers", "2", "--seed", "3"])
    out = capsys.readouterr().out
    assert summary.num_episodes >= 600
    assert "policy 0 (expert) wins" in out and "policy 1 (random) wins" in out
    assert "95% CI" in out
    assert summary.win_rate(0)[1] > summary.win_rate(1)[2]
