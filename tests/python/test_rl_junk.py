"""Junk at every method and option of every tavlix_rl environment: only
TypeError, ValueError (IllegalActionError among them) or OverflowError come
out, a refused call changes nothing, saved forms that are cut or corrupted
are refused whole, and nothing is written to standard error."""

import os
import pickle
import random

import pytest
from hypothesis import given, settings, strategies as st

import tavlix_rl
from junk import EngineFault, IndexRaised, grown_bytes, values
from rl_play import check_mask, play_episode

DOCUMENTED = (TypeError, ValueError, OverflowError, IndexRaised)
METHODS = {
    "reset": ("seed",),
    "step": ("action",),
    "legal_actions": (),
    "legal_action_mask": (),
    "observation": ("player",),
    "returns": (),
    "render": (),
    "clone": ("reseed",),
    "__copy__": (),
    "__deepcopy__": ("memo",),
    "__reduce__": (),
    "__setstate__": ("state",),
}
GAMES = [("tictactoe", {}), ("blackjack", {"n_players": 2}), ("checkers", {}), ("chess", {}),
         ("poker", {"n_players": 3})]
GAME_IDS = [name for name, _ in GAMES]


def mid_game(name, options, seed=0, plies=6):
    env = tavlix_rl.make(name, **options)
    env.reset(seed=seed)
    rng = random.Random(seed)
    for _ in range(plies):
        if env.terminated or env.truncated:
            break
        env.step(rng.choice(env.legal_actions()))
    return env


PLAUSIBLE = st.one_of(st.integers(-2, 4100), st.binary(max_size=40),
                      st.sampled_from([None, 0, 1, 2**64 - 1, 2**64, -1]))


@pytest.mark.parametrize("name, options", GAMES, ids=GAME_IDS)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_junk_calls_raise_documented_errors_and_change_nothing(name, options, data):
    env = mid_game(name, options, seed=data.draw(st.integers(0, 3), label="seed"))
    junk = values(PLAUSIBLE)
    for _ in range(data.draw(st.integers(1, 6), label="calls")):
        method = data.draw(st.sampled_from(sorted(METHODS)), label="method")
        parameters = METHODS[method]
        count = data.draw(st.integers(0, len(parameters) + 1), label="argument count")
        args = [data.draw(junk, label="argument") for _ in range(count)]
        kwargs = {}
        if parameters and data.draw(st.booleans(), label="by keyword"):
            for parameter in parameters[: len(args)]:
                kwargs[parameter] = args.pop(0)
        before = pickle.dumps(env)
        try:
            getattr(env, method)(*args, **kwargs)
        except DOCUMENTED:
            assert pickle.dumps(env) == before
        except EngineFault as fault:  # pragma: no cover - the failure itself
            pytest.fail(f"EngineFault escaped: {fault}")
    # Still usable: the mask is still what step accepts.
    check_mask(env, random.Random(1), illegal_samples=4)


JUNK_OPTIONS = [
    ("tictactoe", {"n_players": 2}, TypeError),
    ("blackjack", {"n_players": 0}, ValueError),
    ("blackjack", {"n_players": 255}, ValueError),
    ("blackjack", {"n_players": -1}, OverflowError),
    ("blackjack", {"n_players": 1.0}, TypeError),
    ("blackjack", {"players": 2}, TypeError),
    ("checkers", {"max_plies": 0}, ValueError),
    ("chess", {"max_plies": 2**64}, OverflowError),
    ("chess", {"max_plies": "10"}, TypeError),
    ("poker", {"n_players": 1}, ValueError),
    ("poker", {"n_players": 11}, ValueError),
    ("poker", {"persistent_stacks": 1}, TypeError),
    ("go", {}, ValueError),
]


@pytest.mark.parametrize("name, options, error", JUNK_OPTIONS)
def test_bad_options_are_refused(name, options, error):
    with pytest.raises(error):
        tavlix_rl.make(name, **options)


@pytest.mark.parametrize("seed, error", [(-1, OverflowError), (2**64, OverflowError),
                                         (1.5, TypeError), ("7", TypeError), (b"7", TypeError),
                                         ([7], TypeError)])
def test_seeds_must_be_integers_from_0_to_2_64(seed, error):
    env = mid_game("blackjack", {})
    before = pickle.dumps(env)
    with pytest.raises(error):
        env.reset(seed=seed)
    with pytest.raises(error):
        env.clone(reseed=seed)
    assert pickle.dumps(env) == before


@pytest.mark.parametrize("name, options", GAMES, ids=GAME_IDS)
def test_observation_player_must_be_a_seat(name, options):
    env = mid_game(name, options)
    for player in (-1, env.num_players, 2**40):
        with pytest.raises(ValueError, match="player must be"):
            env.observation(player)
    with pytest.raises(TypeError):
        env.observation(0.0)


@pytest.mark.parametrize("name, options", GAMES, ids=GAME_IDS)
def test_cut_and_corrupted_saved_forms_are_refused_whole(name, options):
    env = mid_game(name, options, plies=12)
    blob = env.__reduce__()[2]
    target = tavlix_rl.make(name, **options)
    before = pickle.dumps(target)
    for length in range(len(blob)):
        with pytest.raises(ValueError, match="not a saved environment"):
            target.__setstate__(blob[:length])
        assert pickle.dumps(target) == before
    with pytest.raises(ValueError, match="trailing bytes"):
        target.__setstate__(blob + b"\0")
    for at in range(len(blob)):
        corrupted = bytearray(blob)
        corrupted[at] ^= 0x5A
        try:
            target.__setstate__(bytes(corrupted))
        except ValueError:
            assert pickle.dumps(target) == before
        else:
            # A flip that still names a reachable state (another legal
            # action, say) gives an environment the rules can reach.
            check_mask(target, random.Random(at), illegal_samples=2)
            assert target.__reduce__()[2] == bytes(corrupted)
            target = tavlix_rl.make(name, **options)
            before = pickle.dumps(target)


def test_a_saved_form_of_another_game_is_refused():
    blob = mid_game("chess", {}).__reduce__()[2]
    with pytest.raises(ValueError, match="another game"):
        tavlix_rl.make("checkers").__setstate__(blob)


def test_refusals_write_nothing_to_stderr(capfd):
    for name, options in GAMES:
        env = mid_game(name, options)
        for call in (lambda: env.step(99999), lambda: env.step(-3), lambda: env.observation(50),
                     lambda: env.__setstate__(b"junk"), lambda: env.reset(seed=-2)):
            with pytest.raises(DOCUMENTED):
                call()
        play_episode(env, random.Random(0))
        with pytest.raises(tavlix_rl.IllegalActionError):
            env.step(0)
    captured = capfd.readouterr()
    assert captured.err == "" and captured.out == ""


def test_illegal_action_error_is_a_picklable_value_error():
    env = mid_game("tictactoe", {})
    with pytest.raises(tavlix_rl.IllegalActionError) as caught:
        env.step(9)
    assert issubclass(tavlix_rl.IllegalActionError, ValueError)
    again = pickle.loads(pickle.dumps(caught.value))
    assert type(again) is tavlix_rl.IllegalActionError and str(again) == str(caught.value)


@pytest.mark.parametrize("name, options", GAMES, ids=GAME_IDS)
def test_no_memory_kept_per_call(name, options):
    env = mid_game(name, options)

    def calls():
        env.observation()
        env.legal_action_mask()
        env.legal_actions()
        env.rewards, env.returns(), env.info, env.render()
        pickle.loads(pickle.dumps(env.clone()))
        try:
            env.step(-1)
        except tavlix_rl.IllegalActionError:
            pass

    # The array pools keep their latest chunk (a few observations and
    # masks); a reference kept per call would grow far past that.
    assert grown_bytes(calls, repeat=2000) < 160 * 1024


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("seeded", [True, False])
def test_fork_keeps_seeded_streams_and_refreshes_unseeded_ones(seeded):
    env = tavlix_rl.make("poker", n_players=2)
    if seeded:
        env.reset(seed=5)
    else:
        env.reset()

    def deal_in_child():
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child deals one hand and reports its cards
            os.close(read)
            env.reset()
            os.write(write, env.observation(0)[:52].tobytes())
            os._exit(0)
        os.close(write)
        data = b""
        while chunk := os.read(read, 4096):
            data += chunk
        os.close(read)
        os.waitpid(pid, 0)
        return data

    deals = {deal_in_child() for _ in range(4)}
    assert len(deals) == (1 if seeded else 4) or (not seeded and len(deals) > 1)
    if seeded:
        env.reset()
        assert deals == {env.observation(0)[:52].tobytes()}
