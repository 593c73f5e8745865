"""tavlix_rl.VectorEnv: a batch is its environments played one by one
(seeded seed + i), whatever the thread count; autoreset in the next-step
manner; zero-copy result arrays that stay safe; refused actions and junk
arguments change nothing."""

import gc
import os
import pickle
import signal
import time

import numpy as np
import pytest

import tavlix_rl
from junk import grown_bytes
from rl_play import snapshot

SANITIZED = os.environ.get("TAVLIX_SANITIZED") == "1"

# (name, options): short episodes where an option allows it, so that
# autoreset happens within a few dozen steps.
GAMES = [
    ("tictactoe", {}),
    ("blackjack", {}),
    ("blackjack", {"n_players": 3}),
    ("checkers", {"max_plies": 30}),
    ("chess", {"max_plies": 30}),
    ("poker", {}),
    ("poker", {"n_players": 6, "persistent_stacks": True}),
]
IDS = [f"{name}{options or ''}" for name, options in GAMES]


def scaled(steps):
    return max(10, steps // 4) if SANITIZED else steps


def results(vec):
    """Every result array of a vector environment, copied."""
    return {
        "observations": vec.observations.copy(),
        "rewards": vec.rewards.copy(),
        "terminated": vec.terminated.copy(),
        "truncated": vec.truncated.copy(),
        "current_player": vec.current_player.copy(),
        "legal_action_mask": vec.legal_action_mask.copy(),
        "autoreset": vec.autoreset.copy(),
    }


def assert_same(a, b):
    assert a.keys() == b.keys()
    for key in a:
        np.testing.assert_array_equal(a[key], b[key], err_msg=key)


def single_results(env, restarted):
    over = env.terminated or env.truncated
    player = env.current_player
    return {
        "observations": env.observation(0 if over else player),
        "rewards": np.array(env.rewards),
        "terminated": env.terminated,
        "truncated": env.truncated,
        "current_player": player,
        "legal_action_mask": env.legal_action_mask(),
        "autoreset": restarted,
    }


def random_play(vec, steps):
    """Steps with sampled actions; the results of every step, copied."""
    trace = [results(vec)]
    for _ in range(steps):
        vec.step(vec.sample_actions())
        trace.append(results(vec))
    return trace


@pytest.mark.parametrize("name, options", GAMES, ids=IDS)
def test_a_batch_is_its_environments_seeded_seed_plus_index(name, options):
    count, seed = 6, 2**64 - 3  # the seeds of envs 3 to 5 wrap around
    vec = tavlix_rl.VectorEnv(name, count, seed=seed, threads=2, **options)
    singles = [tavlix_rl.make(name, **options) for _ in range(count)]
    for i, env in enumerate(singles):
        env.reset(seed=(seed + i) % 2**64)
    restarts = 0
    restarted = [False] * count
    for _ in range(scaled(150)):
        for i, env in enumerate(singles):
            actual = {key: value[i] for key, value in results(vec).items()}
            assert_same(actual, single_results(env, restarted[i]))
        actions = vec.sample_actions().copy()
        for i, env in enumerate(singles):
            restarted[i] = env.terminated or env.truncated
            if restarted[i]:
                env.reset()
                restarts += 1
            else:
                env.step(int(actions[i]))
        info = vec.step(actions)[4]
        extra = {k for k in info if k.startswith("_")}
        # A key is in info exactly when some environment reports it.
        assert extra == {"_" + key for env in singles for key in env.info}
        for i, env in enumerate(singles):
            for key, value in env.info.items():
                assert info[key][i] == value and info["_" + key][i]
            for key in extra - {"_" + k for k in env.info}:
                assert not info[key][i] and info[key[1:]][i] == 0
    assert restarts > 0, "no episode ended: autoreset went untested"
    # The batch drew the actions from its own policy generators, so only
    # the games (and their chance) are compared here.
    for i, env in enumerate(singles):
        assert snapshot(vec.env(i)) == snapshot(env)


@pytest.mark.parametrize("name, options", GAMES, ids=IDS)
def test_same_seed_same_trajectory_at_any_thread_count(name, options):
    # 520 environments are nine chunks: enough to keep eight threads busy.
    traces = []
    for threads in (1, 2, 8):
        vec = tavlix_rl.VectorEnv(name, 520, seed=99, threads=threads, **options)
        traces.append(random_play(vec, scaled(40)))
    for other in traces[1:]:
        for a, b in zip(traces[0], other):
            assert_same(a, b)


# Calls that read environments or put back what they read: a run with
# them interleaved must be the very run without them, every sample
# included, however the last step left the next sample (random play draws
# it while stepping).
READ_ONLY_CALLS = {
    "G": lambda vec, i: vec.env(i),
    "N": lambda vec, i: vec.set_env(i, vec.env(i)),
    "K": lambda vec, i: pickle.loads(pickle.dumps(vec)),
}


def play_script(vec, script, singles, rng, read_rng):
    """Plays `script` (S sample, T step with it, C step with a changed copy,
    O step with legal actions of our own, X a refused step, R reset, Z reset
    with a seed, and READ_ONLY_CALLS, K replacing `vec` by its unpickled
    copy); the singles follow every step. The trace of every sample and of
    every call's results."""
    trace = []
    sample = None
    for call in script:
        if call == "S":
            sample = vec.sample_actions()
            trace.append(sample.copy())
        elif call in "TCO":
            if call == "O" or sample is None:
                actions = np.array([rng.choice(env.legal_actions()) if env.legal_actions() else 99
                                    for env in singles])
            else:
                actions = sample if call == "T" else sample.copy()
                if call == "C":
                    i = int(rng.integers(len(singles)))
                    legal = singles[i].legal_actions()
                    if len(legal) > 1:
                        actions[i] = legal[(legal.index(actions[i]) + 1) % len(legal)]
            for env, action in zip(singles, actions.copy()):
                if env.terminated or env.truncated:
                    env.reset()
                else:
                    env.step(int(action))
            vec.step(actions)
            sample = None
            trace.append(results(vec))
        elif call == "X":
            running = [i for i, env in enumerate(singles) if not (env.terminated or env.truncated)]
            if not running:
                continue  # every game restarts on the next step: no action can be refused
            actions = (sample if sample is not None else np.zeros(len(singles), np.int64)).copy()
            actions[running[0]] = -1
            before = results(vec)
            with pytest.raises(tavlix_rl.IllegalActionError):
                vec.step(actions)
            assert_same(results(vec), before)
        elif call in "RZ":
            seed = int(rng.integers(2**32)) if call == "Z" else None
            vec.reset(seed=seed)
            for i, env in enumerate(singles):
                env.reset(seed=None if seed is None else seed + i)
            sample = None
            trace.append(results(vec))
        else:
            copy = READ_ONLY_CALLS[call](vec, int(read_rng.integers(len(singles))))
            if call == "K":
                vec = copy  # the last sample stays legal for the copy
    for i, env in enumerate(singles):
        assert snapshot(vec.env(i)) == snapshot(env), f"env {i}"
    trace.append(pickle.dumps([vec.env(i) for i in range(len(singles))]))
    return trace


@pytest.mark.parametrize("name, options", GAMES[:2] + GAMES[3:6], ids=IDS[:2] + IDS[3:6])
@pytest.mark.parametrize(
    "script",
    ["STGSTNSTKST", "SGTSNTSKT", "STOGSTCNSTKOST", "STXGSTSXNTKXST", "STRGSTZNSTKRST",
     "STSGSNTSKSTT"],
)
def test_reading_calls_in_any_order_leave_the_run_as_it_was(name, options, script):
    count = 130  # three chunks: enough for a few threads
    traces = {}
    for threads in (1, 2, 8):
        for calls in (script, "".join(c for c in script if c not in READ_ONLY_CALLS)):
            vec = tavlix_rl.VectorEnv(name, count, seed=11, threads=threads, **options)
            singles = [tavlix_rl.make(name, **options) for _ in range(count)]
            for i, env in enumerate(singles):
                env.reset(seed=11 + i)
            traces[threads, calls] = play_script(vec, calls * scaled(4), singles,
                                                 np.random.default_rng(3), np.random.default_rng(4))
    first, *others = traces.values()
    for other in others:
        assert len(other) == len(first)
        for a, b in zip(first, other):
            if isinstance(a, dict):
                assert_same(a, b)
            else:
                assert np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b


def test_reset_with_a_seed_replays_and_without_one_continues():
    vec = tavlix_rl.VectorEnv("blackjack", 50, seed=4)
    first = random_play(vec, 20)
    vec.reset(seed=4)
    again = random_play(vec, 20)
    for a, b in zip(first, again):
        assert_same(a, b)
    vec.reset()
    fresh = tavlix_rl.VectorEnv("blackjack", 50, seed=4)
    random_play(fresh, 20)
    fresh.reset()
    assert_same(results(vec), results(fresh))
    # Without a seed the batch seed comes from entropy: two batches differ.
    deals = [tavlix_rl.VectorEnv("blackjack", 50).sample_actions().tobytes() for _ in range(2)]
    assert deals[0] != deals[1]


def test_autoreset_over_many_episodes():
    vec = tavlix_rl.VectorEnv("tictactoe", 64, seed=3, threads=2)
    empty = tavlix_rl.make("tictactoe").observation(0)
    finished = np.zeros(64, dtype=bool)
    episodes = 0
    returns = np.zeros((64, 2))
    for _ in range(scaled(400)):
        obs, rewards, terminated, truncated, info = vec.step(vec.sample_actions())
        np.testing.assert_array_equal(info["autoreset"], finished)
        restarted = info["autoreset"]
        assert not terminated[restarted].any()
        assert (rewards[restarted] == 0).all()
        assert (obs[restarted] == empty).all()
        assert (info["current_player"][restarted] == 0).all()
        assert info["legal_action_mask"][restarted].all()
        returns += rewards
        finished = terminated | truncated
        assert (info["current_player"][finished] == -1).all()
        assert not info["legal_action_mask"][finished].any()
        # A finished game has paid +1/-1 or nothing, once.
        assert np.isin(returns[finished].sum(axis=1), [0.0]).all()
        assert np.isin(np.abs(returns[finished]), [0.0, 1.0]).all()
        returns[restarted] = 0
        episodes += int(finished.sum())
    assert episodes > scaled(400) * 64 // 9


def owner_of(array):
    """The bytearray under a result array's chain of views."""
    base = array.base
    while not isinstance(base, bytearray):
        base = base.obj if isinstance(base, memoryview) else base.base
    return base


def test_result_arrays_are_read_only_views_that_outlive_the_env():
    vec = tavlix_rl.VectorEnv("checkers", 8, seed=1)
    obs, info = vec.reset()
    arrays = [obs, vec.rewards, vec.terminated, vec.truncated, info["current_player"],
              info["legal_action_mask"], info["autoreset"]]
    expected = [(8, 5, 8, 8), (8, 2), (8,), (8,), (8,), (8, 1024), (8,)]
    dtypes = [np.float32, np.float64, np.bool_, np.bool_, np.int32, np.bool_, np.bool_]
    for array, shape, dtype in zip(arrays, expected, dtypes):
        assert array.shape == shape and array.dtype == dtype
        assert array.flags.c_contiguous and not array.flags.writeable
        with pytest.raises(ValueError):
            array[...] = 0
    for _ in range(200):
        step = vec.step(vec.sample_actions())
        # The same memory, refilled: the very same arrays come back.
        assert step[0] is obs and step[4]["legal_action_mask"] is arrays[5]
    last = [array.copy() for array in arrays]
    base = owner_of(obs)
    with pytest.raises(BufferError):
        base.extend(b"0" * 4096)
    del vec, step, info, base
    gc.collect()
    for array, copy in zip(arrays, last):
        np.testing.assert_array_equal(array, copy)
        array.sum()


@pytest.mark.parametrize("name", ["observations", "legal_action_mask"])
def test_rows_rewritten_in_part_cannot_be_made_writable(name):
    # The batch rewrites these only where a step changed them, so no
    # caller may make them writable: a write would outlive the next step.
    vec = tavlix_rl.VectorEnv("chess", 3, seed=1)
    array = getattr(vec, name)
    with pytest.raises(ValueError):
        array.flags.writeable = True
    with pytest.raises(ValueError):
        array.setflags(write=True)
    before = array.copy()
    vec.step(vec.sample_actions())
    assert not np.array_equal(array, before)  # refilled in place all the same


@pytest.mark.parametrize("name, options", [GAMES[3], GAMES[4]], ids=[IDS[3], IDS[4]])
@pytest.mark.parametrize("threads", [1, 4, 15])
def test_rows_equal_their_environments_after_every_kind_of_call(name, options, threads):
    count = 40 if SANITIZED else 150
    vec = tavlix_rl.VectorEnv(name, count, seed=4, threads=threads, **options)
    rng = np.random.default_rng(threads)
    restarts = 0

    def check():
        for i in range(count):
            env = vec.env(i)
            over = env.terminated or env.truncated
            np.testing.assert_array_equal(vec.observations[i], env.observation(0 if over else env.current_player))
            np.testing.assert_array_equal(vec.legal_action_mask[i], env.legal_action_mask())

    check()
    for call in range(90):
        kind = call % 5
        if kind == 0:
            vec.step(vec.sample_actions())
        elif kind == 1:
            actions = np.zeros(count, dtype=np.int64)
            for i in range(count):
                legal = np.flatnonzero(vec.legal_action_mask[i])
                actions[i] = rng.choice(legal) if len(legal) else -1
            refused = actions.copy()
            at = int(rng.integers(count))
            if vec.legal_action_mask[at].any():
                refused[at] = vec.num_actions
                before = results(vec)
                with pytest.raises(tavlix_rl.IllegalActionError):
                    vec.step(refused)
                assert_same(results(vec), before)
            vec.step(actions)
        elif kind == 2:
            env = vec.env(int(rng.integers(count)))
            if not (env.terminated or env.truncated):
                env.step(int(env.legal_actions()[0]))
            vec.set_env(int(rng.integers(count)), env)
        elif kind == 3:
            vec.step(vec.sample_actions())
            vec.step(vec.sample_actions())
        elif call % 45 == 44:
            vec.reset(seed=call) if call % 90 == 44 else vec.reset()
        else:
            vec.step(vec.sample_actions())
        restarts += int(vec.autoreset.sum())
        check()
    assert restarts > 0, "no episode ended: autoreset went untested"


def finished_blackjack(count):
    """A blackjack batch stepped until some of its games have just ended
    (and so report "dealer_value"), with its info."""
    vec = tavlix_rl.VectorEnv("blackjack", count, seed=3, threads=2)
    for _ in range(20):
        info = vec.step(vec.sample_actions())[4]
        if "dealer_value" in info:
            return vec, info
    raise AssertionError("no blackjack game ended in 20 steps")


def test_info_key_arrays_are_refilled_read_only_views_that_outlive_the_env():
    vec, info = finished_blackjack(100)
    values, present = info["dealer_value"], info["_dealer_value"]
    for array, dtype in [(values, np.int64), (present, np.bool_)]:
        assert array.shape == (100,) and array.dtype == dtype
        assert array.flags.c_contiguous and not array.flags.writeable
    np.testing.assert_array_equal(present, vec.terminated)
    assert (values[present] > 0).all() and (values[~present] == 0).all()
    seen_again = False
    for _ in range(30):
        step = vec.step(vec.sample_actions())
        np.testing.assert_array_equal(present, step[2])
        if "dealer_value" in step[4]:
            assert step[4]["dealer_value"] is values and step[4]["_dealer_value"] is present
            seen_again = True
    assert seen_again
    last = values.copy(), present.copy()
    base = owner_of(values)
    with pytest.raises(BufferError):
        base.extend(b"0" * 64)
    del vec, step, info, base
    gc.collect()
    np.testing.assert_array_equal(values, last[0])
    np.testing.assert_array_equal(present, last[1])


@pytest.mark.parametrize("count", [1, 63, 65, 1000, 4096])
@pytest.mark.parametrize("name", ["tictactoe", "blackjack", "poker"])
def test_every_array_starts_on_a_cache_line(name, count):
    # Chunks of 64 environments then never share a line of any result.
    vec = tavlix_rl.VectorEnv(name, count, seed=5, threads=2)
    arrays = {"sampled": vec.sample_actions(), "actions": vec._actions}
    for _ in range(40):
        _, _, _, _, info = vec.step(vec.sample_actions())
        arrays.update(info)
    arrays.update({key: getattr(vec, key) for key in results(vec)})
    for key, array in arrays.items():
        assert array.ctypes.data % 64 == 0, key
    assert name == "tictactoe" or any(key.startswith("_") for key in arrays)


@pytest.mark.parametrize("name, options", GAMES, ids=IDS)
def test_env_takes_a_copy_out_and_set_env_puts_one_back(name, options):
    vec = tavlix_rl.VectorEnv(name, 4, seed=8, **options)
    random_play(vec, 5)
    env = vec.env(2)
    assert type(env) is type(tavlix_rl.make(name, **options))
    before = results(vec)
    while not (env.terminated or env.truncated):
        env.step(env.legal_actions()[-1])
    assert_same(results(vec), before)  # the copy is the batch's no longer
    vec.set_env(-1, env)
    for key, value in single_results(env, False).items():
        np.testing.assert_array_equal(results(vec)[key][3], value, err_msg=key)
    assert pickle.dumps(vec.env(3)) == pickle.dumps(env)
    finished = vec.terminated | vec.truncated
    vec.step(vec.sample_actions())
    np.testing.assert_array_equal(vec.autoreset, finished)
    assert vec.autoreset[3]


@pytest.mark.parametrize(
    "index, env, error",
    [
        (4, "same", ValueError),
        (-5, "same", ValueError),
        (2**70, "same", OverflowError),
        (1.0, "same", TypeError),
        (0, "other options", ValueError),
        (0, "other game", TypeError),
        (0, "not an env", TypeError),
    ],
)
def test_set_env_refuses_what_does_not_fit(index, env, error):
    vec = tavlix_rl.VectorEnv("chess", 4, seed=2)
    given = {
        "same": vec.env(0),
        "other options": tavlix_rl.make("chess", max_plies=7),
        "other game": tavlix_rl.make("checkers"),
        "not an env": object(),
    }[env]
    before = results(vec)
    with pytest.raises(error):
        vec.set_env(index, given)
    if env == "same":
        with pytest.raises(error):
            vec.env(index)
    assert_same(results(vec), before)


def test_every_game_can_be_batched():
    for name in tavlix_rl.names():
        vec = tavlix_rl.VectorEnv(name, 3, seed=0)
        assert vec.name == name and len(vec) == 3
        single = tavlix_rl.make(name)
        assert vec.observations.shape == (3, *single.observation_shape)
        assert vec.legal_action_mask.shape == (3, single.num_actions)
        assert vec.rewards.shape == (3, single.num_players)
        vec.step(vec.sample_actions())


def in_forked_child(report, work):
    """Runs `work()` in a forked child, which must end within two minutes;
    what it returned, pickled through the file `report`."""
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child reports through the file
        status = 1
        try:
            report.write_bytes(pickle.dumps(work()))
            status = 0
        finally:
            os._exit(status)
    deadline = time.monotonic() + 120
    while (done := os.waitpid(pid, os.WNOHANG)) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        time.sleep(0.01)
    assert os.WIFEXITED(done[1]) and os.WEXITSTATUS(done[1]) == 0
    return pickle.loads(report.read_bytes())


def test_a_forked_child_steps_with_workers_of_its_own(tmp_path):
    # The parent's worker threads do not exist in a forked child: the child
    # starts its own. Seeded generators keep their state across fork, so
    # the child plays on exactly as the parent does.
    vec = tavlix_rl.VectorEnv("checkers", 300, seed=12, threads=3)
    random_play(vec, 3)
    child = in_forked_child(tmp_path / "child", lambda: random_play(vec, 5))
    for a, b in zip(child, random_play(vec, 5)):
        assert_same(a, b)


@pytest.mark.parametrize("seeded", [False, True], ids=["unseeded", "seeded"])
def test_an_unseeded_batch_draws_fresh_entropy_in_a_forked_child(tmp_path, seeded):
    vec = tavlix_rl.VectorEnv("blackjack", 64, seed=5 if seeded else None, threads=2)
    vec.reset()

    def deals():
        vec.reset()
        return [vec.sample_actions().copy() for _ in range(5)], results(vec)

    child_actions, child_results = in_forked_child(tmp_path / "child", deals)
    actions, parent_results = deals()
    same = all((a == b).all() for a, b in zip(child_actions, actions))
    assert same == seeded
    if seeded:
        assert_same(child_results, parent_results)


def test_close_stops_the_workers_and_a_later_call_starts_them():
    vec = tavlix_rl.VectorEnv("tictactoe", 200, seed=1, threads=2)
    other = tavlix_rl.VectorEnv("tictactoe", 200, seed=1, threads=1)
    for _ in range(3):
        vec.close()
        vec.step(vec.sample_actions())
        other.step(other.sample_actions())
        assert_same(results(vec), results(other))


def test_calls_keep_no_memory_behind():
    vec = tavlix_rl.VectorEnv("blackjack", 16, seed=3, threads=2)
    single = vec.env(0)

    def calls():
        vec.step(vec.sample_actions())
        vec.set_env(1, vec.env(2))
        vec.reset()
        vec.step(vec.sample_actions())

    assert grown_bytes(calls, repeat=500) < 20_000
    assert pickle.loads(pickle.dumps(single)).name == "blackjack"


def test_a_pickled_vector_env_continues_exactly():
    # Taken mid-run, with some episodes just ended and about to autoreset.
    vec = tavlix_rl.VectorEnv("tictactoe", 64, seed=5, threads=2)
    for _ in range(7):
        vec.step(vec.sample_actions())
    assert vec.terminated.any()
    copy = pickle.loads(pickle.dumps(vec))
    assert (copy.name, copy.num_envs, copy.threads) == ("tictactoe", 64, 2)
    for _ in range(30):
        vec.step(vec.sample_actions())
        copy.step(copy.sample_actions())
        for field in ("observations", "rewards", "terminated", "legal_action_mask", "autoreset"):
            np.testing.assert_array_equal(getattr(copy, field), getattr(vec, field))


@pytest.mark.parametrize("num_envs, threads, started", [(4096, 8, 7), (100, 8, 1), (4096, 1, 0)])
def test_the_pool_starts_the_threads_that_get_work(num_envs, threads, started):
    def tasks():
        return len(os.listdir("/proc/self/task"))

    before = tasks()
    vec = tavlix_rl.VectorEnv("tictactoe", num_envs, seed=1, threads=threads)
    vec.step(vec.sample_actions())
    assert tasks() - before == started and vec.threads == threads
    vec.close()
    assert tasks() == before
