"""What every tavlix_rl environment promises, game by game: seeded random
play checked after every step, exact clones and pickles, reproducible
seeds, the episode's lifecycle and its errors."""

import copy
import os
import pickle
import random

import numpy as np
import pytest

import tavlix_rl
from rl_play import check_mask, play_episode, replay, snapshot

SANITIZED = os.environ.get("TAVLIX_SANITIZED") == "1"

# (name, options, episodes of checked random play)
GAMES = [
    ("tictactoe", {}, 2000),
    ("blackjack", {}, 2000),
    ("blackjack", {"n_players": 3}, 1000),
    ("checkers", {}, 300),
    ("checkers", {"max_plies": 7}, 300),
    ("chess", {}, 40),
    ("chess", {"max_plies": 9}, 200),
    ("poker", {}, 1500),
    ("poker", {"n_players": 6}, 500),
    ("poker", {"n_players": 3, "persistent_stacks": True}, 3),
]


def scaled(episodes):
    return max(20, episodes // 10) if SANITIZED else episodes


@pytest.fixture(params=GAMES, ids=[f"{name}{options or ''}" for name, options, _ in GAMES])
def game(request):
    return request.param


def zero_sum(name):
    return name in ("tictactoe", "checkers", "chess")


@pytest.mark.parametrize("name, options, episodes", GAMES, ids=[f"{n}{o or ''}" for n, o, _ in GAMES])
def test_random_play_keeps_every_promise(name, options, episodes):
    rng = random.Random(f"{name}{options}")
    env = tavlix_rl.make(name, **options)
    env.reset(seed=11)
    for episode in range(scaled(episodes)):
        env.reset()
        assert env.returns() == [0.0] * env.num_players
        copy_at = rng.randrange(8)
        state = {"step": 0, "copies": None}

        def on_step(env):
            state["step"] += 1
            check_mask(env, rng, illegal_samples=8)
            rewards = env.rewards
            over = env.terminated or env.truncated
            if zero_sum(name):
                assert sum(rewards) == 0
                assert all(r in (-1.0, 0.0, 1.0) for r in rewards)
                if not over:
                    assert rewards == [0.0] * env.num_players
            elif name == "poker":
                # Net results: what one seat wins the others lose, but for
                # the odd chips of a split pot, which nobody is paid.
                assert sum(rewards) == -env.info.get("unpaid_chips", 0)
                if not env.info:
                    assert rewards == [0.0] * env.num_players
            elif not over:
                assert rewards == [0.0] * env.num_players
            if over:
                assert env.current_player == -1
            else:
                assert 0 <= env.current_player < env.num_players
            if state["step"] == copy_at and not over:
                state["copies"] = (env.clone(), pickle.loads(pickle.dumps(env)),
                                   copy.deepcopy(env), len(actions_so_far))

        actions_so_far, trail = [], []
        while not (env.terminated or env.truncated):
            legal = env.legal_actions()
            action = legal[int(rng.random() * len(legal))]
            env.step(action)
            actions_so_far.append(action)
            trail.append(snapshot(env))
            on_step(env)
        returns = env.returns()
        assert returns == pytest.approx(np.sum([t[3] for t in trail], axis=0).tolist())
        if state["copies"]:
            *copies, at = state["copies"]
            for twin in copies:
                assert replay(twin, actions_so_far[at:]) == trail[at:]


@pytest.mark.parametrize("name, options, episodes", GAMES, ids=[f"{n}{o or ''}" for n, o, _ in GAMES])
def test_same_seed_same_trajectory(name, options, episodes):
    def run(seed):
        env = tavlix_rl.make(name, **options)
        env.reset(seed=seed)
        rng = random.Random(5)
        return [play_episode(env, rng) for _ in range(3) if env.reset() is None]

    assert run(2**64 - 1) == run(2**64 - 1)
    assert run(0) == run(0)


def test_episode_over_refuses_steps_until_reset(game):
    name, options, _ = game
    env = tavlix_rl.make(name, **options)
    env.reset(seed=3)
    play_episode(env, random.Random(1))
    assert env.legal_actions() == []
    assert not env.legal_action_mask().any()
    for action in range(env.num_actions):
        with pytest.raises(tavlix_rl.IllegalActionError, match="episode is over"):
            env.step(action)
    env.reset()
    assert not (env.terminated or env.truncated)
    assert env.legal_actions()


def test_illegal_action_names_the_legal_ones(game):
    name, options, _ = game
    env = tavlix_rl.make(name, **options)
    env.reset(seed=1)
    legal = env.legal_actions()
    with pytest.raises(tavlix_rl.IllegalActionError) as error:
        env.step(env.num_actions)
    assert f"action {env.num_actions} is not legal" in str(error.value)
    assert ", ".join(map(str, legal)) in str(error.value)
    with pytest.raises(tavlix_rl.IllegalActionError, match="action -5 is not legal"):
        env.step(-5)


def test_fixed_shapes(game):
    name, options, _ = game
    env = tavlix_rl.make(name, **options)
    assert env.name == name
    obs = env.observation()
    assert obs.dtype == np.float32 and obs.shape == env.observation_shape
    assert obs.flags.c_contiguous
    # Each call gives an array of its own.
    again = env.observation()
    again[...] = 7
    assert not (env.observation() == 7).all()
    assert (obs != 7).any() or obs.size == 0


def test_reseeded_clone_branches_apart(game):
    name, options, _ = game
    env = tavlix_rl.make(name, **options)
    env.reset(seed=9)
    same = env.clone()
    assert pickle.dumps(same) == pickle.dumps(env)
    assert pickle.dumps(env.clone(reseed=1)) != pickle.dumps(env)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_round_trips(game, protocol):
    name, options, _ = game
    env = tavlix_rl.make(name, **options)
    env.reset(seed=4)
    play_episode(env.clone(), random.Random(2))  # the original stays mid-way
    env.step(env.legal_actions()[0])
    copy_ = pickle.loads(pickle.dumps(env, protocol))
    assert type(copy_) is type(env) and snapshot(copy_) == snapshot(env)
    pair = copy.deepcopy([env, env])
    assert pair[0] is pair[1] and pair[0] is not env


def seat_line(env, seat):
    return env.render().splitlines()[1 + seat]


@pytest.mark.parametrize("n_players", [2, 3, 6])
def test_finished_poker_hand_shows_the_deciding_seat_after_its_action(n_players):
    """The action that ends a hand is part of what the finished hand shows:
    a seat that ended it by folding is out of it (in every seat's view and
    in the picture), one that went all in is all in; the other seats keep
    the statuses the hand left them."""
    env = tavlix_rl.make("poker", n_players=n_players)
    env.reset(seed=7)
    rng = random.Random(7)
    endings = {2: 0, 11: 0}
    for _ in range(300):
        env.reset()
        while True:
            actor = env.current_player
            others = {seat: (env.observation(seat)[113 + 3], env.observation(seat)[113 + 4])
                      for seat in range(n_players) if seat != actor}
            legal = env.legal_actions()
            action = legal[int(rng.random() * len(legal))]
            env.step(action)
            if env.terminated:
                break
        if action not in endings:
            continue
        endings[action] += 1
        for viewer in range(n_players):
            row = env.observation(viewer)[113 + 5 * ((actor - viewer) % n_players):][:5]
            if action == 2:
                assert row[3] == 0.0
            else:
                assert row[3] == 1.0 and row[4] == 1.0
        assert ("folded" in seat_line(env, actor)) == (action == 2)
        if action == 11:
            assert "all in" in seat_line(env, actor)
        for seat, (was_in, was_all_in) in others.items():
            assert tuple(env.observation(seat)[113 + 3:113 + 5]) == (was_in, was_all_in)
    # The hands played reach both endings.
    assert endings[2] > 0 and endings[11] > 0
