"""tavlix_rl.pettingzoo: PettingZoo's own API and seed tests on every game,
raw, with PettingZoo's standard wrappers and as env() gives it; env()
against the standard wrappers step for step; observations, masks and
rewards against the native environment."""

import copy
import os
import random
import warnings

import numpy as np
import pytest

pettingzoo = pytest.importorskip("pettingzoo")
from pettingzoo.test import api_test, seed_test  # noqa: E402
from pettingzoo.utils import wrappers  # noqa: E402

import tavlix_rl  # noqa: E402
from tavlix_rl import pettingzoo as tpz  # noqa: E402

SANITIZED = os.environ.get("TAVLIX_SANITIZED") == "1"

MODULES = {
    "tictactoe": tpz.tictactoe_v0,
    "blackjack": tpz.blackjack_v0,
    "checkers": tpz.checkers_v0,
    "chess": tpz.chess_v0,
    "poker": tpz.poker_v0,
}

# (game, options)
SETUPS = [
    ("tictactoe", {}),
    ("blackjack", {}),
    ("blackjack", {"n_players": 4}),
    ("checkers", {"max_plies": 300}),
    ("chess", {"max_plies": 200}),
    ("poker", {}),
    ("poker", {"n_players": 6}),
    ("poker", {"n_players": 3, "persistent_stacks": True}),
]
SETUP_IDS = [f"{game}{options or ''}" for game, options in SETUPS]


def standard(raw):
    """`raw` in PettingZoo's standard wrappers, stacked as its classic games
    stack them."""
    env = wrappers.TerminateIllegalWrapper(raw, illegal_reward=-1)
    env = wrappers.AssertOutOfBoundsWrapper(env)
    return wrappers.OrderEnforcingWrapper(env)


def makers(game, options):
    module = MODULES[game]
    return {
        "raw": lambda: module.raw_env(**options),
        "standard": lambda: standard(module.raw_env(**options)),
        "env": lambda: module.env(**options),
    }


@pytest.fixture(autouse=True)
def quiet():
    # The tests below count PettingZoo's warnings as noise: they judge by
    # its assertions.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@pytest.mark.parametrize("form", ["raw", "standard", "env"])
@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_pettingzoo_api_and_seed_tests_pass(game, options, form):
    maker = makers(game, options)[form]
    api_test(maker(), num_cycles=1000)
    seed_test(maker, num_cycles=100 if SANITIZED else 500)


def sometimes_illegal(rng, rate):
    """A policy that plays a legal action, or with probability `rate` one
    that is not (inside the space)."""

    def act(observation, action_space):
        mask = observation["action_mask"]
        choices = np.flatnonzero(mask if rng.random() >= rate else mask == 0)
        if len(choices) == 0:
            choices = np.flatnonzero(mask)
        return int(choices[int(rng.random() * len(choices))])

    return act


def transcript(env, seed, rate):
    """Plays one episode, recording everything an agent sees at each turn
    and every agent's reward after each step."""
    rng = random.Random(seed)
    act = sometimes_illegal(rng, rate)
    env.reset(seed=seed)
    rows = []
    for agent in env.agent_iter(5000):
        observation, reward, termination, truncation, info = env.last()
        rows.append((agent, observation["observation"].tobytes(), observation["action_mask"].tobytes(),
                     reward, termination, truncation, sorted(info.items()), list(env.agents)))
        if termination or truncation:
            env.step(None)
        else:
            env.step(act(observation, env.action_space(agent)))
        rows.append(sorted(env.rewards.items()))
    return rows


@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_env_plays_exactly_as_the_standard_wrappers(game, options):
    """env() folds the three standard wrappers into one layer: with illegal
    actions mixed in, every turn looks the same as through PettingZoo's
    own stack."""
    forms = makers(game, options)
    for seed in range(3 if SANITIZED else 12):
        rate = (0.0, 0.02, 0.2)[seed % 3]
        assert transcript(forms["env"](), seed, rate) == transcript(forms["standard"](), seed, rate)


@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_observations_masks_and_rewards_are_the_native_ones(game, options):
    env = MODULES[game].raw_env(**options)
    native = env.native
    rng = random.Random(game)
    for seed in range(3 if SANITIZED else 10):
        env.reset(seed=seed)
        totals = dict.fromkeys(env.possible_agents, 0.0)
        for agent in env.agent_iter():
            observation, reward, termination, truncation, info = env.last()
            totals[agent] += reward
            seat = env.possible_agents.index(agent)
            np.testing.assert_array_equal(observation["observation"], native.observation(seat))
            mask = observation["action_mask"]
            assert mask.dtype == np.int8
            if native.current_player == seat:
                np.testing.assert_array_equal(mask, native.legal_action_mask())
            else:
                assert not mask.any()
            if termination or truncation:
                assert (termination, truncation) == (native.terminated, native.truncated)
                env.step(None)
                continue
            # Every agent other than the one to act sees no legal action.
            for other in env.agents:
                if other != agent:
                    assert not env.observe(other)["action_mask"].any()
            legal = np.flatnonzero(mask)
            env.step(int(legal[int(rng.random() * len(legal))]))
        assert list(totals.values()) == pytest.approx(native.returns())


def test_native_extras_reach_every_agent_at_the_end():
    env = tpz.blackjack_v0.raw_env(n_players=3)
    env.reset(seed=4)
    for agent in env.agent_iter():
        observation, _, termination, truncation, info = env.last()
        if termination or truncation:
            assert info == env.native.info and "dealer_value" in info
            env.step(None)
        else:
            env.step(int(np.flatnonzero(observation["action_mask"])[0]))


def test_raw_env_refuses_an_illegal_action_and_changes_nothing():
    env = tpz.tictactoe_v0.raw_env()
    env.reset(seed=1)
    env.step(4)
    before = (env.agent_selection, env.last()[0]["observation"].tobytes(), dict(env.rewards))
    with pytest.raises(tavlix_rl.IllegalActionError, match="action 4 is not legal"):
        env.step(4)
    assert (env.agent_selection, env.last()[0]["observation"].tobytes(), dict(env.rewards)) == before


def test_wrapped_illegal_action_ends_the_game_with_a_penalty():
    env = tpz.tictactoe_v0.env()
    env.reset(seed=1)
    env.step(4)
    env.step(4)  # player_1 plays the taken centre
    assert env.terminations == {"player_0": True, "player_1": True}
    assert env.rewards == {"player_0": 0, "player_1": -1.0}
    finals = {}
    for agent in env.agent_iter():
        finals[agent] = env.last()[1]
        env.step(None)
    assert finals == {"player_0": 0, "player_1": -1.0}
    assert env.agents == []


@pytest.mark.parametrize("action", [-1, 9, "4", 1.5])
def test_wrapped_action_outside_the_space_fails_its_assertion(action):
    env = tpz.tictactoe_v0.env()
    env.reset(seed=1)
    with pytest.raises(AssertionError, match="action is not in action space"):
        env.step(action)


def test_wrapped_env_refuses_use_before_reset():
    env = tpz.chess_v0.env()
    for name in ("agents", "rewards", "terminations", "agent_selection"):
        with pytest.raises(AttributeError, match="before reset"):
            getattr(env, name)
    with pytest.raises(AttributeError, match="before reset"):
        env.last()
    with pytest.raises(Exception, match="reset"):
        env.step(0)


@pytest.mark.parametrize("form", ["standard", "env"])
def test_agent_iter_enforces_the_order_of_calls(form):
    env = makers("tictactoe", {})[form]()
    with pytest.raises(Exception, match="reset"):
        env.agent_iter()
    env.reset(seed=1)
    turns = iter(env.agent_iter())
    assert next(turns) == "player_0"
    with pytest.raises(AssertionError, match="need to call step"):
        next(turns)
    env.step(4)
    assert next(turns) == "player_1"
    assert list(env.agent_iter(0)) == []


def test_raw_agent_iter_stops_at_max_iter_and_at_the_end():
    env = tpz.tictactoe_v0.raw_env()
    env.reset(seed=1)
    seen = []
    for agent in env.agent_iter(3):
        seen.append(agent)
        env.step(int(np.flatnonzero(env.last()[0]["action_mask"])[0]))
    assert seen == ["player_0", "player_1", "player_0"]
    # The rest of the game, and the final step(None) of both agents.
    turns = 0
    for agent in env.agent_iter():
        observation, _, termination, truncation, _ = env.last()
        env.step(None if termination or truncation else int(np.flatnonzero(observation["action_mask"])[0]))
        turns += 1
    assert env.agents == [] and turns >= 2


def test_render_modes_and_bad_options():
    env = tpz.checkers_v0.env(render_mode="ansi")
    env.reset(seed=1)
    assert env.render() == env.unwrapped.native.render()
    quiet = tpz.checkers_v0.raw_env()
    quiet.reset()
    assert quiet.render() is None
    with pytest.raises(ValueError, match="render_mode"):
        tpz.chess_v0.env(render_mode="human")
    with pytest.raises(TypeError, match="no option 'n_players'"):
        tpz.tictactoe_v0.raw_env(n_players=3)


@pytest.mark.skipif(not hasattr(pettingzoo, "aec_registry"), reason="PettingZoo without a registry")
@pytest.mark.parametrize("game", list(MODULES))
def test_registered_with_pettingzoo(game):
    env = pettingzoo.make("aec", f"tavlix/{game}-v0")
    env.reset(seed=3)
    assert isinstance(env, wrappers.OrderEnforcingWrapper)
    assert env.unwrapped.metadata["name"] == f"{game}_v0"


def bookkeeping(env):
    """Everything a done agent's step(None) may change."""
    return (list(env.agents), env.agent_selection, env._skip_agent_selection, dict(env.rewards),
            dict(env._cumulative_rewards), dict(env.terminations), dict(env.truncations),
            {name: dict(info) for name, info in env.infos.items()})


def play_to_the_end(game, options, seed, illegal_at):
    """A raw env whose episode is over, every agent still to take its last
    step: played to the end with legal actions, or ended by env()'s
    penalty for an illegal action on turn `illegal_at`."""
    env = MODULES[game].env(**options)
    env.reset(seed=seed)
    rng = random.Random(seed)
    turn = 0
    while not any(env.terminations.values()) and not any(env.truncations.values()):
        mask = env.last()[0]["action_mask"]
        wanted = mask == 0 if turn == illegal_at and not mask.all() else mask == 1
        choices = np.flatnonzero(wanted)
        env.step(int(choices[int(rng.random() * len(choices))]))
        turn += 1
    return env.unwrapped


@pytest.mark.parametrize("illegal_at", [None, 0, 3], ids=["played out", "illegal first", "illegal later"])
@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_last_steps_follow_pettingzoos_own_rule(game, options, illegal_at):
    """Done agents leave as AECEnv._was_dead_step has them leave: the same
    order of agents, the same dicts after every step(None), a refused
    action the same way."""
    from pettingzoo import AECEnv
    for seed in range(2 if SANITIZED else 4):
        ours = play_to_the_end(game, options, seed, illegal_at)
        theirs = copy.deepcopy(ours)
        with pytest.raises(ValueError, match="the only valid action is None"):
            ours.step(0)
        while ours.agents:
            assert bookkeeping(ours) == bookkeeping(theirs)
            ours.step(None)
            AECEnv._was_dead_step(theirs, None)
        assert bookkeeping(ours) == bookkeeping(theirs)


def outcome(env, action):
    """What one step of `action` does: the error it raises, or the state
    every agent sees after it."""
    try:
        env.step(action)
    except Exception as error:  # noqa: BLE001 - the error is the outcome
        return type(error).__name__, str(error)
    return (list(env.agents), env.agent_selection, dict(env.rewards), dict(env._cumulative_rewards),
            dict(env.terminations), dict(env.truncations))


def centre_taken(env):
    env.reset(seed=1)
    env.step(4)


def over(env):
    env.reset(seed=1)
    for action in (0, 3, 1, 4, 2):  # X completes the top row
        env.step(action)


@pytest.mark.parametrize("state", [lambda env: env.reset(seed=1), centre_taken, over],
                         ids=["first turn", "centre taken", "over"])
@pytest.mark.parametrize("action", [4, 0, 8, 9, -1, np.int64(4), np.int8(0), np.array(4), True,
                                    np.bool_(True), 4.0, "4", None, 2**70],
                         ids=repr)
def test_env_takes_every_kind_of_action_as_the_standard_wrappers(state, action):
    """env()'s shortcut for plain ints may not differ from PettingZoo's
    wrappers on any action: legal, illegal, outside the space, of another
    type, for an agent to act or one that is done. True is in the space
    as 1 (as Discrete has it), where PettingZoo's illegal-move wrapper
    fails on indexing the mask with a bool: it is compared with 1 there."""
    ours = tpz.tictactoe_v0.env()
    state(ours)
    theirs = standard(tpz.tictactoe_v0.raw_env())
    state(theirs)
    assert outcome(ours, action) == outcome(theirs, 1 if action is True else action)


@pytest.mark.parametrize("max_iter", [3, 4, 6, 100])
def test_env_iterates_turns_as_the_standard_wrappers(max_iter):
    """Refused turns (no step since the last one) count against
    `max_iter`, and the iteration goes on after the missing step, exactly
    as with PettingZoo's order-enforcing iterator."""
    def script(env):
        env.reset(seed=1)
        turns = iter(env.agent_iter(max_iter))
        seen = []
        for op in ["next", "next", "next", 4, "next", 0, "next", "next", 1, "next", "next"]:
            try:
                if op == "next":
                    seen.append(next(turns))
                else:
                    env.step(op)
                    seen.append("stepped")
            except StopIteration:
                seen.append("stop")
            except AssertionError:
                seen.append("refused")
        return seen

    ours = script(tpz.tictactoe_v0.env())
    assert ours == script(standard(tpz.tictactoe_v0.raw_env()))
    assert "refused" in ours and "stepped" in ours


def rest_of_episode(env, seed, turns=5000):
    """Plays `env` on from where it is with a seeded policy (legal actions
    only) for at most `turns` turns, recording what every turn shows and
    the bookkeeping after it."""
    rng = random.Random(seed)
    rows = []
    for agent in env.agent_iter(turns):
        observation, reward, termination, truncation, info = env.last()
        rows.append((agent, observation["observation"].tobytes(), observation["action_mask"].tobytes(),
                     reward, termination, truncation, sorted(info.items())))
        if termination or truncation:
            env.step(None)
        else:
            choices = np.flatnonzero(observation["action_mask"])
            env.step(int(choices[int(rng.random() * len(choices))]))
        rows.append(bookkeeping(env.unwrapped))
    return rows


@pytest.mark.parametrize("how", ["deepcopy", "pickle"])
@pytest.mark.parametrize("form", ["raw", "env"])
@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_a_copy_mid_episode_plays_on_as_the_original(game, options, form, how):
    """Copies and pickles carry the whole state, native and bookkeeping: a
    copy taken a few turns in plays the same rest of the episode as the
    original, and playing the copy leaves the original alone."""
    import pickle
    env = makers(game, options)[form]()
    env.reset(seed=5)
    rest_of_episode(env, 1, turns=3)
    copied = copy.deepcopy(env) if how == "deepcopy" else pickle.loads(pickle.dumps(env))
    before = bookkeeping(env.unwrapped)
    theirs = rest_of_episode(copied, 9)
    assert bookkeeping(env.unwrapped) == before
    assert rest_of_episode(env, 9) == theirs
    assert env.unwrapped.agents == [] and copied.unwrapped.agents == []


def test_the_bookkeeping_read_is_the_one_assigned():
    """A wrapper may replace or edit PettingZoo's dicts (PettingZoo's own
    illegal-move wrapper does): last(), step() and observe() read them
    afresh on every call."""
    env = tpz.tictactoe_v0.raw_env()
    env.reset(seed=1)
    env._cumulative_rewards["player_0"] = 7
    env.infos = {"player_0": {"note": 1}, "player_1": {}}
    _, reward, termination, _, info = env.last()
    assert (reward, termination, info) == (7, False, {"note": 1})
    env.terminations = dict.fromkeys(env.agents, True)
    observation, _, termination, _, _ = env.last()
    # The game still runs, but no agent is to act: every mask is 0.
    assert termination is True and not observation["action_mask"].any()
    assert not env.observe("player_0")["action_mask"].any()
    with pytest.raises(ValueError, match="only valid action is None"):
        env.step(4)
    env.step(None)
    assert env.agents == ["player_1"] and env.agent_selection == "player_1"
    env.agent_selection = "player_9"
    with pytest.raises(KeyError, match="player_9"):
        env.last()


@pytest.mark.parametrize("name", ["agents", "terminations", "_cumulative_rewards", "infos",
                                  "agent_selection"])
def test_an_attribute_deleted_is_missing_for_every_call(name):
    env = tpz.chess_v0.raw_env()
    env.reset(seed=2)
    delattr(env, name)
    with pytest.raises(AttributeError, match=name):
        getattr(env, name)
    with pytest.raises(AttributeError, match=name):
        env.last()
        list(env.agent_iter())
    env.reset(seed=2)
    assert env.last()[2] is False


@pytest.mark.parametrize("value, error", [(None, TypeError), ("chess", TypeError),
                                          (tavlix_rl.VectorEnv, TypeError)])
def test_the_native_environment_must_be_one(value, error):
    env = tpz.chess_v0.raw_env()
    with pytest.raises(error, match="tavlix_rl environment"):
        env._game = value
    with pytest.raises(TypeError, match="cannot be deleted"):
        del env._game
    env.reset(seed=1)
    assert env.native.name == "chess"


@pytest.mark.parametrize("max_iter", [0, -2, 1, 2.5, 0.5, float("nan"), 2**70, np.int64(2)])
@pytest.mark.parametrize("form", ["raw", "env"])
def test_agent_iter_counts_turns_as_a_while_loop_over_max_iter(form, max_iter):
    """At most `max_iter` turns, taken while it stays above 0 with one
    taken off at each (so 2.5 gives 3 turns)."""
    expected, left = 0, max_iter
    while left > 0 and expected < 100:
        left -= 1
        expected += 1
    env = makers("tictactoe", {})[form]()

    def turns(*limit):
        env.reset(seed=1)
        count = 0
        for agent in env.agent_iter(*limit):
            observation, _, termination, truncation, _ = env.last()
            env.step(None if termination or truncation
                     else int(np.flatnonzero(observation["action_mask"])[0]))
            count += 1
        return count

    whole = turns()
    assert turns(max_iter) == min(expected, whole)
    with pytest.raises(TypeError):
        next(iter(env.agent_iter("3")))


@pytest.mark.parametrize("form", ["raw", "env"])
@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_episodes_keep_no_references(game, options, form):
    """Whole episodes, illegal actions and copies included, leave the
    reference counts of what they touch as they were: a reference kept or
    dropped on any path shows as a drift over many episodes."""
    env = makers(game, options)[form]()
    raw = env.unwrapped
    env.reset(seed=0)
    agents = raw.possible_agents

    def episodes(count):
        for seed in range(count):
            transcript(env, seed, 0.1 if form == "env" else 0.0)
            env.observe(raw.possible_agents[0])
            copy.deepcopy(env)

    import gc
    import sys

    def counts():
        # The copies' cycles (a wrapper and its environment) go first.
        # Which agent is selected at the end varies: the agents are counted
        # together.
        gc.collect()
        return (sys.getrefcount(raw), sys.getrefcount(raw.native),
                sum(sys.getrefcount(agent) for agent in agents))

    episodes(3)
    before = counts()
    episodes(10 if SANITIZED else 40)
    assert counts() == before


@pytest.mark.parametrize("game, options", SETUPS, ids=SETUP_IDS)
def test_bookkeeping_replaced_while_it_is_read_plays_the_same(game, options):
    """Dicts whose every read puts a copy of themselves in the
    environment's place (the one read may be freed before the read
    returns): the episode plays exactly as with plain dicts. (Not the
    rewards' dicts, which a step also writes: the copy in place would
    miss the write, as it would in any Python code holding the dict.)"""
    def meddling(env, names):
        class Meddling(dict):
            def __getitem__(self, key):
                for name in names:
                    setattr(env, name, Meddling(getattr(env, name)))
                return dict.__getitem__(self, key)

        for name in names:
            setattr(env, name, Meddling(getattr(env, name)))

    names = ["terminations", "truncations", "infos", "_seat"]
    for seed in range(2):
        plain = MODULES[game].raw_env(**options)
        plain.reset(seed=seed)
        meddled = MODULES[game].raw_env(**options)
        meddled.reset(seed=seed)
        meddling(meddled, names)
        assert rest_of_episode(meddled, seed) == rest_of_episode(plain, seed)


def test_a_native_environment_loaded_with_other_options_shows_its_own_shape():
    """The native environment underneath may be loaded from another one's
    saved form (here with more seats, a longer observation): observations
    come in its new shape, and a seat it no longer has is refused."""
    env = tpz.poker_v0.raw_env(n_players=6)
    env.reset(seed=3)
    smaller = tavlix_rl.make("poker")
    smaller.reset(seed=4)
    env.native.__setstate__(smaller.__reduce__()[2])
    observation = env.last()[0]
    assert observation["observation"].shape == tuple(smaller.observation_shape)
    assert (observation["observation"] == smaller.observation()).all()
    assert (observation["action_mask"] == smaller.legal_action_mask_int8()).all()
    with pytest.raises(ValueError, match="player must be 0 to 1, not 5"):
        env.observe("player_5")
