"""tavlix_rl.gymnasium: Gymnasium's own checker on every environment, the
spaces against what the environments return, the opponents, the seeding,
illegal actions and the episode's end."""

import copy
import os
import pickle
import random
import warnings

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import check_env  # noqa: E402

import tavlix_rl  # noqa: E402
import tavlix_rl.gymnasium as tg  # noqa: E402

SANITIZED = os.environ.get("TAVLIX_SANITIZED") == "1"

IDS = {
    "tictactoe": "tavlix/TicTacToe-v0",
    "blackjack": "tavlix/Blackjack-v0",
    "checkers": "tavlix/Checkers-v0",
    "chess": "tavlix/Chess-v0",
    "poker": "tavlix/Poker-v0",
}

# (game, options of gymnasium.make, episodes of checked random play)
SETUPS = [
    ("tictactoe", {}, 300),
    ("tictactoe", {"player": 1, "opponent": "expert"}, 300),
    ("blackjack", {}, 300),
    ("blackjack", {"n_players": 3, "player": 1}, 200),
    ("blackjack", {"n_players": 2, "player": 0, "opponent": "random"}, 200),
    ("checkers", {"player": 1}, 20),
    ("chess", {"max_plies": 120}, 20),
    ("poker", {}, 200),
    ("poker", {"n_players": 6, "player": 4}, 100),
    ("poker", {"n_players": 3, "player": 2, "persistent_stacks": True}, 3),
]
SETUP_IDS = [f"{game}{options or ''}" for game, options, _ in SETUPS]


def episodes(count):
    return max(2, count // 10) if SANITIZED else count


def make(game, **options):
    return gymnasium.make(IDS[game], **options)


def pick(info, rng):
    legal = np.flatnonzero(info["action_mask"])
    return int(legal[int(rng.random() * len(legal))])


def test_every_game_is_registered():
    assert tg.ENV_IDS == IDS
    for env_id in IDS.values():
        assert env_id in gymnasium.registry
        # Nothing between the user and the environment by default.
        env = gymnasium.make(env_id)
        assert env is env.unwrapped and env.spec.id == env_id


@pytest.mark.parametrize("game, options", [("tictactoe", {"player": 1}), ("poker", {"player": 1})])
def test_new_environment_is_ready_before_reset(game, options):
    env = make(game, **options)
    assert env.unwrapped.native.current_player == 1
    obs, reward, terminated, truncated, info = env.step(int(np.flatnonzero(
        env.unwrapped.native.legal_action_mask())[0]))
    assert env.observation_space.contains(obs) and "action_mask" in info


@pytest.mark.parametrize("game, options, _", SETUPS, ids=SETUP_IDS)
def test_gymnasium_checker_passes(game, options, _):
    env = make(game, **options)
    with warnings.catch_warnings():
        # Any complaint of the checker fails the test, not only its asserts.
        warnings.simplefilter("error")
        check_env(env.unwrapped)


@pytest.mark.parametrize("game, options, count", SETUPS, ids=SETUP_IDS)
def test_random_play_matches_spaces_mask_and_native_returns(game, options, count):
    """Every observation lies in observation_space with its dtype and shape,
    the mask in info is exactly the native mask, and the rewards of an
    episode add up to the learner's native return."""
    env = make(game, **options)
    native = env.unwrapped.native
    player = env.unwrapped.player
    rng = random.Random(game)
    obs, info = env.reset(seed=5)
    for _ in range(episodes(count)):
        total = 0.0
        done = False
        while not done:
            assert env.observation_space.contains(obs), obs
            mask = info["action_mask"]
            assert mask.dtype == np.int8 and mask.shape == (env.action_space.n,)
            assert native.current_player == player
            assert mask.tobytes() == native.legal_action_mask().astype(np.int8).tobytes()
            np.testing.assert_array_equal(obs, native.observation(player))
            before = native.returns()[player]
            obs, reward, terminated, truncated, info = env.step(pick(info, rng))
            # Paid when the native game pays, not saved up for the end.
            assert isinstance(reward, float)
            assert reward == pytest.approx(native.returns()[player] - before)
            total += reward
            done = terminated or truncated
        assert env.observation_space.contains(obs)
        assert not info["action_mask"].any()
        assert (terminated, truncated) == (native.terminated, native.truncated)
        assert total == pytest.approx(native.returns()[player])
        obs, info = env.reset()


@pytest.mark.parametrize("game, options", [
    ("tictactoe", {"player": 1}), ("blackjack", {"n_players": 4, "player": 2}),
    ("poker", {"n_players": 3, "player": 1}), ("chess", {"max_plies": 40}),
])
def test_trajectory_is_the_native_one_for_the_same_seed(game, options):
    """The opponents play the seats in the native order: replaying every
    action (the learner's and the recorded opponents') on a native
    environment reset with the same seed gives the same observations."""
    played = []

    def opponent(native):
        legal = native.legal_actions()
        action = legal[len(played) * 7 % len(legal)]
        played.append((native.current_player, action))
        return action

    rng = random.Random(3)
    env = make(game, opponent=opponent, **options)
    player = env.unwrapped.player
    native_options = {k: v for k, v in options.items() if k != "player"}
    twin = tavlix_rl.make(game, **native_options)
    played.clear()  # a new environment is ready to play: the others have moved
    obs, info = env.reset(seed=99)
    twin.reset(seed=99)
    replayed = 0
    done = False
    while True:
        for seat, action in played[replayed:]:
            assert twin.current_player == seat
            twin.step(action)
        replayed = len(played)
        np.testing.assert_array_equal(obs, twin.observation(player))
        if done:
            break
        action = pick(info, rng)
        assert twin.current_player == player
        twin.step(action)
        obs, _, terminated, truncated, info = env.step(action)
        done = terminated or truncated
    assert twin.terminated or twin.truncated


def test_expert_opponent_plays_the_native_expert():
    """Each reply is the expert's move from the same generator state: a
    clone taken before the reply predicts it."""
    env = make("tictactoe", opponent="expert")
    native = env.unwrapped.native
    rng = random.Random(8)
    for seed in range(40):
        obs, info = env.reset(seed=seed)
        done = False
        while not done:
            action = pick(info, rng)
            twin = native.clone()
            twin.step(action)
            if not twin.terminated:
                twin.step(twin.expert_action())
            obs, _, terminated, truncated, info = env.step(action)
            assert native.render() == twin.render()
            done = terminated or truncated


def test_expert_blocks_and_wins():
    env = make("tictactoe", opponent="expert")
    native = env.unwrapped.native
    env.reset(seed=1)

    def noughts():
        return [int(cell) for cell in np.flatnonzero(native.observation(1)[0].ravel())]

    env.step(0)
    assert noughts() == [4]  # the centre
    env.step(1)
    assert noughts() == [2, 4]  # blocks the top row
    _, reward, terminated, _, _ = env.step(3)
    assert noughts() == [2, 4, 6]  # completes the anti-diagonal
    assert (reward, terminated) == (-1.0, True)


def test_dealer_rule_seats_bet_one_and_stand_from_17():
    env = make("blackjack", n_players=3, player=1)
    native = env.unwrapped.native
    rng = random.Random(4)
    for seed in range(episodes(200)):
        _, info = env.reset(seed=seed)
        done = False
        while not done:
            _, _, terminated, truncated, info = env.step(pick(info, rng))
            done = terminated or truncated
        for seat in (0, 2):
            features = native.observation(seat)
            assert features[29] == 1  # one chip, never doubled
            assert features[0] >= 17 or features[1] == 1  # a natural counts as 21


@pytest.mark.parametrize("game", list(IDS))
def test_seeds_make_episodes_reproducible(game):
    def run(seed):
        env = make(game)
        rng = random.Random(0)
        trail = []
        obs, info = env.reset(seed=seed)
        for episode in range(3):
            if episode:
                obs, info = env.reset()
            done = False
            while not done:
                obs, reward, terminated, truncated, info = env.step(pick(info, rng))
                trail.append((obs.tobytes(), reward))
                done = terminated or truncated
        return trail

    assert run(12) == run(12)
    if game in ("blackjack", "poker", "checkers", "chess"):
        assert run(12) != run(13)


def test_copies_play_on_with_their_own_generators():
    """A deep copy and an unpickled copy continue exactly as the original,
    the random opponent included, without sharing its generator."""
    env = tg.ChessEnv(max_plies=80)
    obs, info = env.reset(seed=21)
    for action in (52 * 64 + 36, 51 * 64 + 35):  # e2e4, d2d4
        obs, _, _, _, info = env.step(action)
    copies = [copy.deepcopy(env), pickle.loads(pickle.dumps(env))]

    def finish(env, info):
        rng = random.Random(6)
        trail = []
        done = False
        while not done:
            obs, reward, terminated, truncated, info = env.step(pick(info, rng))
            trail.append((obs.tobytes(), reward, terminated, truncated))
            done = terminated or truncated
        return trail

    expected = finish(env, info)
    for twin in copies:
        assert finish(twin, info) == expected


@pytest.mark.parametrize("game, options", [
    ("tictactoe", {}), ("blackjack", {}), ("chess", {}), ("poker", {"n_players": 4}),
])
def test_illegal_action_loses_by_default(game, options):
    env = make(game, illegal_reward=-5.0, **options)
    obs, info = env.reset(seed=2)
    if game == "tictactoe":
        obs, _, _, _, info = env.step(4)  # every cell is legal on the empty board
    illegal = int(np.flatnonzero(info["action_mask"] == 0)[0])
    before = env.unwrapped.native.observation(env.unwrapped.player)
    obs, reward, terminated, truncated, info = env.step(illegal)
    assert (reward, terminated, truncated, info["illegal_action"]) == (-5.0, True, False, True)
    assert not info["action_mask"].any()
    np.testing.assert_array_equal(obs, before)
    with pytest.raises(tavlix_rl.IllegalActionError, match="episode is over"):
        env.step(0)
    obs, info = env.reset()
    assert info["action_mask"].any()


@pytest.mark.parametrize("illegal_action", ["lose", "raise"])
@pytest.mark.parametrize("action, error", [
    (-1, tavlix_rl.IllegalActionError), (9, tavlix_rl.IllegalActionError),
    (2**70, OverflowError), ("4", TypeError), (None, TypeError), (1.0, TypeError),
])
def test_actions_outside_the_space_raise_in_both_modes(illegal_action, action, error):
    env = make("tictactoe", illegal_action=illegal_action)
    obs, _ = env.reset(seed=1)
    with pytest.raises(error):
        env.step(action)
    # Nothing changed: the episode goes on from the same board.
    np.testing.assert_array_equal(env.unwrapped.native.observation(0), obs)
    assert not env.unwrapped.native.terminated


def test_raise_mode_refuses_an_illegal_action_and_changes_nothing():
    env = make("blackjack", illegal_action="raise")
    obs, info = env.reset(seed=1)
    with pytest.raises(tavlix_rl.IllegalActionError, match="legal actions: 4, 5, 6"):
        env.step(0)  # standing before betting
    np.testing.assert_array_equal(env.unwrapped.native.observation(0), obs)
    obs, reward, terminated, truncated, info = env.step(4)
    assert not info.get("illegal_action")


def test_episode_end_info_carries_the_native_extras():
    env = make("blackjack")
    rng = random.Random(1)
    _, info = env.reset(seed=3)
    done = False
    while not done:
        _, _, terminated, truncated, info = env.step(pick(info, rng))
        done = terminated or truncated
    assert info["dealer_value"] == env.unwrapped.native.info["dealer_value"]


def test_render_modes():
    env = make("tictactoe", render_mode="ansi")
    env.reset(seed=1)
    env.step(4)
    text = env.render()
    assert text == env.unwrapped.native.render() and "X" in text
    quiet = make("tictactoe")
    quiet.reset()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert quiet.render() is None


@pytest.mark.parametrize("game, options, error, match", [
    ("tictactoe", {"render_mode": "human"}, ValueError, "render_mode"),
    ("tictactoe", {"opponent": "dealer_rule"}, ValueError, "opponent must be 'random', 'expert'"),
    ("chess", {"opponent": "expert"}, ValueError, "opponent must be 'random' or a callable"),
    ("tictactoe", {"player": 2}, ValueError, "player must be 0 to 1"),
    ("blackjack", {"player": 1}, ValueError, "player must be 0 to 0"),
    ("tictactoe", {"player": "0"}, TypeError, "player must be an int"),
    ("tictactoe", {"illegal_action": "ignore"}, ValueError, "illegal_action"),
    ("checkers", {"n_players": 2}, TypeError, "no option 'n_players'"),
    ("poker", {"n_players": 11}, ValueError, "n_players"),
])
def test_bad_options_are_refused(game, options, error, match):
    with warnings.catch_warnings(), pytest.raises(error, match=match):
        warnings.simplefilter("ignore")  # gymnasium.make's own about render_mode
        make(game, **options)


@pytest.mark.parametrize("game, options", [
    ("tictactoe", {}), ("blackjack", {"n_players": 3}), ("chess", {"max_plies": 30}),
    ("poker", {"n_players": 4}),
])
def test_vector_env_is_a_gymnasium_vector_env_of_self_play(game, options):
    """Environment i of the batch plays as a single environment seeded
    seed + i with the same actions; the reward is that of the player who
    moved, and the autoreset step pays nothing."""
    count = 5
    vec = tg.VectorEnv(game, count, threads=2, **options)
    assert isinstance(vec, gymnasium.vector.VectorEnv)
    assert vec.metadata["autoreset_mode"] == gymnasium.vector.AutoresetMode.NEXT_STEP
    singles = [tavlix_rl.make(game, **options) for _ in range(count)]
    obs, info = vec.reset(seed=40)
    for i, single in enumerate(singles):
        single.reset(seed=40 + i)
    for _ in range(60 if SANITIZED else 300):
        assert vec.observation_space.contains(obs)
        mask = info["action_mask"].copy()  # a view, refilled by the next step
        assert mask.dtype == np.int8 and mask.shape == (count, vec.single_action_space.n)
        actions = vec.sample_actions().copy()
        assert vec.action_space.contains(actions.astype(np.int64))
        movers = info["current_player"].copy()
        obs, reward, terminated, truncated, info = vec.step(actions)
        for i, single in enumerate(singles):
            if movers[i] < 0:  # finished last step: reset now
                single.reset()
                assert info["autoreset"][i] and reward[i] == 0.0
            else:
                np.testing.assert_array_equal(mask[i], single.legal_action_mask())
                single.step(int(actions[i]))
                assert reward[i] == single.rewards[movers[i]]
                np.testing.assert_array_equal(info["rewards"][i], single.rewards)
            assert (terminated[i], truncated[i]) == (single.terminated, single.truncated)
            seat = max(single.current_player, 0)
            np.testing.assert_array_equal(obs[i], single.observation(seat))
    vec.close()
