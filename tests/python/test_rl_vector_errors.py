"""tavlix_rl.VectorEnv under bad input: action arrays of every wrong kind,
actions refused by some environments, junk arguments to every method,
impossible sizes and overlapping calls from several threads. Each gets a
clear error and leaves every environment as it was."""

import threading

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tavlix_rl
from junk import DOCUMENTED, run_junk_calls, values

N = 5


def state(vec):
    """Everything a vector environment shows, and its games' saved forms."""
    arrays = (vec.observations, vec.rewards, vec.terminated, vec.truncated,
              vec.current_player, vec.legal_action_mask, vec.autoreset)
    return [a.tobytes() for a in arrays] + [vec.env(i).__reduce__()[2] for i in range(vec.num_envs)]


@pytest.fixture
def vec():
    v = tavlix_rl.VectorEnv("tictactoe", N, seed=21, threads=2)
    v.step([0, 1, 2, 3, 4])
    return v


LEGAL = [1, 2, 3, 4, 5]  # each env's action 0..4 is taken, these are free


@pytest.mark.parametrize(
    "actions, error",
    [
        (LEGAL[:4], ValueError),
        (LEGAL + [6], ValueError),
        ([], ValueError),
        (np.array([LEGAL, LEGAL]), ValueError),
        (np.array(LEGAL).reshape(5, 1), ValueError),
        (5, ValueError),
        (np.array(LEGAL, dtype=np.float64), TypeError),
        ([1.0, 2, 3, 4, 5], TypeError),
        (np.array(LEGAL, dtype=object).astype(float).astype(object), TypeError),
        ([None] * 5, TypeError),
        (["1", "2", "3", "4", "5"], TypeError),
        (np.array([True] * 5), TypeError),
        (b"\x01\x02\x03\x04\x05", TypeError),
        ([1, 2, 3, 4, 2**64], OverflowError),
        ([[1], [2, 3], 4, 5, 6], ValueError),
        (np.array([1, 2, 3, 4, 2**70], dtype=object), OverflowError),
    ],
    ids=lambda value: type(value).__name__ if not isinstance(value, type) else value.__name__,
)
def test_action_arrays_of_the_wrong_kind_are_refused(vec, actions, error):
    before = state(vec)
    with pytest.raises(error):
        vec.step(actions)
    assert state(vec) == before
    vec.step(LEGAL)


@pytest.mark.parametrize(
    "actions",
    [
        LEGAL,
        tuple(LEGAL),
        np.array(LEGAL, dtype=np.int8),
        np.array(LEGAL, dtype=np.uint16),
        np.array(LEGAL, dtype=np.uint64),
        np.array(LEGAL, dtype=">i4"),
        np.array([LEGAL, LEGAL]).T[:, 0],  # not contiguous
        np.array(LEGAL, dtype=object),
        range(1, 6),
    ],
    ids=["list", "tuple", "int8", "uint16", "uint64", "big-endian", "strided", "object", "range"],
)
def test_any_integer_array_or_sequence_is_taken(vec, actions):
    reference = tavlix_rl.VectorEnv("tictactoe", N, seed=21, threads=1)
    reference.step([0, 1, 2, 3, 4])
    reference.step(np.array(LEGAL))
    vec.step(actions)
    assert state(vec) == state(reference)


@pytest.mark.parametrize(
    "bad, message",
    [
        ({3: 0, 1: 9}, "env 1: action 9 is not legal now"),
        ({4: -1}, "env 4: action -1 is not legal now"),
        ({2: 3, 0: 2**63 - 1}, "env 0: action 9223372036854775807 is not legal now"),
        ({4: 4}, "env 4: action 4 is not legal now (legal actions: 0, 1, 2, 3, 5, 6, 7, 8)"),
    ],
)
def test_illegal_actions_name_the_lowest_env_and_change_nothing(vec, bad, message):
    actions = np.array(LEGAL)
    for index, action in bad.items():
        actions[index] = action
    before = state(vec)
    with pytest.raises(tavlix_rl.IllegalActionError) as error:
        vec.step(actions)
    assert str(error.value).startswith(message)
    assert isinstance(error.value, ValueError)
    assert state(vec) == before


def test_huge_unsigned_actions_are_outside_the_space(vec):
    actions = np.array(LEGAL, dtype=np.uint64)
    actions[2] = 2**64 - 1
    before = state(vec)
    with pytest.raises(tavlix_rl.IllegalActionError, match="^env 2: "):
        vec.step(actions)
    assert state(vec) == before


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        (("tictactoe", -1), {}, OverflowError),
        (("tictactoe", 0), {}, ValueError),
        (("tictactoe", 2**64), {}, OverflowError),
        (("tictactoe", 1.5), {}, TypeError),
        (("tictactoe", "3"), {}, TypeError),
        (("tictactoe", None), {}, TypeError),
        (("tictactoe", 2**40), {}, MemoryError),
        (("chess", 2**33), {}, MemoryError),
        (("tictactoe", 2**62), {}, MemoryError),
        (("tictactoe", 2), {"threads": 0}, ValueError),
        (("tictactoe", 2), {"threads": -3}, ValueError),
        (("tictactoe", 2), {"threads": 10**6}, ValueError),
        (("tictactoe", 2), {"threads": 2**70}, OverflowError),
        (("tictactoe", 2), {"threads": 2.0}, TypeError),
        (("tictactoe", 2), {"seed": -1}, OverflowError),
        (("tictactoe", 2), {"seed": 2**64}, OverflowError),
        (("tictactoe", 2), {"seed": "7"}, TypeError),
        (("go", 2), {}, ValueError),
        ((b"chess", 2), {}, TypeError),
        (("tictactoe", 2), {"n_players": 2}, TypeError),
        (("blackjack", 2), {"n_players": 0}, ValueError),
    ],
)
def test_constructor_refuses_junk_and_impossible_sizes(args, kwargs, error):
    with pytest.raises(error):
        tavlix_rl.VectorEnv(*args, **kwargs)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda v: v.reset(seed=-1), OverflowError),
        (lambda v: v.reset(seed=1.5), TypeError),
        (lambda v: v.env(N), ValueError),
        (lambda v: v.env("0"), TypeError),
        (lambda v: v.set_env(0, None), TypeError),
    ],
)
def test_other_methods_refuse_junk_and_change_nothing(vec, call, error):
    before = state(vec)
    with pytest.raises(error):
        call(vec)
    assert state(vec) == before


METHODS = {
    "reset": ("seed",),
    "step": ("actions",),
    "sample_actions": (),
    "env": ("index",),
    "set_env": ("index", "env"),
    "close": (),
}
ERRORS = DOCUMENTED + (tavlix_rl.IllegalActionError,)


@settings(max_examples=150, deadline=None)
@given(st.data())
def test_junk_calls_on_every_method(data):
    run_junk_calls(data, lambda: tavlix_rl.VectorEnv("blackjack", 3, seed=1, threads=2), METHODS,
                   extra=st.lists(st.integers(-2, 12), min_size=3, max_size=3))


@settings(max_examples=60, deadline=None)
@given(st.data())
def test_junk_construction(data):
    junk = values()
    args = [data.draw(junk) for _ in range(data.draw(st.integers(0, 3)))]
    name = data.draw(st.sampled_from(["tictactoe", "checkers", "poker", None]))
    try:
        vec = tavlix_rl.VectorEnv(name, *args)
    except ERRORS + (MemoryError,):
        return
    vec.step(vec.sample_actions())


# ---- several Python threads -------------------------------------------------


def overlap(calls):
    """Runs `calls` (functions taking no argument) on threads at once; the
    errors each raised."""
    errors = []
    start = threading.Barrier(len(calls))

    def run(call):
        start.wait()
        try:
            call()
        except Exception as error:  # noqa: BLE001 - collected and checked
            errors.append(error)

    threads = [threading.Thread(target=run, args=(call,)) for call in calls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return errors


def test_overlapping_calls_are_refused_while_a_batch_runs_without_the_lock():
    # The native object directly: its claim is taken inside the call, so a
    # second thread can meet it only while the first runs without the
    # interpreter lock.
    vec = tavlix_rl.VectorEnv("chess", 1024, seed=5, threads=1)
    native = vec._native
    done = threading.Event()
    refusals = []

    def stepper():
        # Until the other thread has met a batch (a fast batch may end
        # before it is scheduled), and a few hundred batches at most.
        for _ in range(300):
            native.sample_actions()
            np.copyto(native.action_buffer, native.sample_actions())
            native.step()
            if refusals:
                break
        done.set()

    def poker():
        while not done.is_set():
            try:
                native.env(0)
            except RuntimeError as error:
                refusals.append(str(error))

    assert overlap([stepper, poker]) == []
    assert refusals, "no call met a running batch"
    assert all("already running a call from another thread" in text for text in refusals)
    vec.step(vec.sample_actions())


def test_threads_sharing_one_vector_env_get_runtime_errors_and_no_crash():
    vec = tavlix_rl.VectorEnv("checkers", 512, seed=6, threads=2)

    def player():
        for _ in range(30):
            vec.step(vec.sample_actions())

    errors = overlap([player] * 4)
    assert all(isinstance(e, RuntimeError) and "must not overlap" in str(e) for e in errors)
    vec.step(vec.sample_actions())


def test_one_vector_env_per_thread_runs_in_parallel_safely():
    vecs = [tavlix_rl.VectorEnv("tictactoe", 256, seed=s, threads=2) for s in range(4)]
    traces = [[] for _ in vecs]

    def play(k):
        for _ in range(50):
            traces[k].append(vecs[k].step(vecs[k].sample_actions())[1].copy())

    assert overlap([lambda k=k: play(k) for k in range(4)]) == []
    for k, trace in enumerate(traces):
        alone = tavlix_rl.VectorEnv("tictactoe", 256, seed=k, threads=1)
        for rewards in trace:
            np.testing.assert_array_equal(alone.step(alone.sample_actions())[1], rewards)


def twin_vecs():
    """Two vector environments with the same games and the same draws."""
    twins = []
    for _ in range(2):
        v = tavlix_rl.VectorEnv("tictactoe", N, seed=21, threads=2)
        v.step([0, 1, 2, 3, 4])
        twins.append(v)
    return twins


@pytest.mark.parametrize(
    "changes, message",
    [
        ({}, None),
        ({2: "another legal"}, None),
        ({0: "another legal", 4: "another legal"}, None),
        ({3: 3}, "env 3: action 3 is not legal now"),
        ({4: -1, 1: 9}, "env 1: action 9 is not legal now"),
    ],
    ids=["as drawn", "one changed", "two changed", "taken cell", "out of the space"],
)
def test_a_changed_copy_of_the_sampled_array_is_stepped_as_it_reads(changes, message):
    # The sampled array itself cannot be made writable; a copy changed by
    # the caller is checked and played exactly as a list of the same
    # actions would be.
    changed, twin = twin_vecs()
    sampled = changed.sample_actions()
    assert sampled.tobytes() == twin.sample_actions().tobytes()
    with pytest.raises(ValueError):
        sampled.setflags(write=True)
    actions = sampled.copy()
    for index, action in changes.items():
        if action == "another legal":
            action = next(a for a in np.flatnonzero(changed.legal_action_mask[index]) if a != sampled[index])
        actions[index] = action
    if message is None:
        changed.step(actions)
        twin.step(actions.tolist())
    else:
        before = state(changed)
        for v, given in ((changed, actions), (twin, actions.tolist())):
            with pytest.raises(tavlix_rl.IllegalActionError) as error:
                v.step(given)
            assert str(error.value).startswith(message)
        assert state(changed) == before
    assert state(changed) == state(twin)


def test_sampled_arrays_take_turns_and_keep_their_actions_until_the_step_after_the_next_sample():
    vec, twin = twin_vecs()
    first = vec.sample_actions()
    taken = twin.sample_actions().copy()
    vec.step(first)
    twin.step(taken)
    np.testing.assert_array_equal(first, taken)  # still what the step took
    second = vec.sample_actions()
    np.testing.assert_array_equal(first, taken)
    assert second is not first
    np.testing.assert_array_equal(second, twin.sample_actions())
    # The older array is no longer the sample: it is checked as given, and
    # tic-tac-toe refuses cells already taken.
    before = state(vec)
    with pytest.raises(tavlix_rl.IllegalActionError, match="^env 0: action"):
        vec.step(first)
    assert state(vec) == before
    vec.step(second)
    assert vec.sample_actions() is first
