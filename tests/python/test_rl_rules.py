"""The environments play the engines' rules: the same moves through a
tavlix_rl environment and through the module's own engine give the same
legal moves, boards and outcomes."""

import random

import numpy as np
import pytest

import tavlix
import tavlix_rl


def settle(value, natural, dealer, stake):
    """The table's settlement: a natural pays twice the stake, a bust
    against a bust ties, 100 is a natural's stored value."""
    mine = 100 if natural else value
    bust = lambda v: v >= 22 and v != 100
    if mine == 100:
        return 0 if dealer == 100 else 2 * stake
    if bust(mine):
        return 0 if bust(dealer) else -stake
    if bust(dealer) or dealer < mine:
        return stake
    return 0 if dealer == mine else -stake


def test_tictactoe_moves_and_outcomes_are_the_engines():
    rng = random.Random(4)
    env = tavlix_rl.make("tictactoe")
    engine = tavlix.TictactoeEngine()
    for _ in range(500):
        env.reset(seed=rng.randrange(2**64))
        engine.reset()  # Cross, public player 0, moves first after a reset
        done = False
        while not done:
            assert env.legal_actions() == engine.legal_actions()
            assert env.current_player == engine.to_play()
            board = np.array(engine.get_state()[2])
            mover = env.current_player
            obs = env.observation()
            own = -1 if mover == 0 else 1  # Cross is -1 on the engine's board
            assert (obs[0] == (board == own)).all() and (obs[1] == (board == -own)).all()
            assert (obs[2] == (board == 0)).all()
            action = rng.choice(env.legal_actions())
            env.step(action)
            _, reward, done = engine.step(action)
            assert env.terminated == done
        expected = {1.0: 1.0, 0.5: 0.0}[reward]
        assert env.rewards[mover] == expected and env.rewards[1 - mover] == -expected


def test_tictactoe_expert_draws_from_the_env_seed():
    def choices(seed):
        env = tavlix_rl.make("tictactoe")
        env.reset(seed=seed)
        picks = []
        while not env.terminated:
            picks.append(env.expert_action())
            env.step(picks[-1])
        return picks

    assert choices(1) == choices(1)
    assert len({tuple(choices(s)) for s in range(40)}) > 1


@pytest.mark.parametrize("n_players", [1, 2, 5])
def test_blackjack_settles_by_the_table(n_players):
    rng = random.Random(n_players)
    env = tavlix_rl.make("blackjack", n_players=n_players)
    env.reset(seed=n_players)
    for _ in range(400):
        env.reset()
        while not env.terminated:
            env.step(rng.choice(env.legal_actions()))
        dealer = env.info["dealer_value"]
        for p in range(n_players):
            obs = env.observation(p)
            assert env.rewards[p] == settle(int(obs[0]), obs[1] == 1, dealer, int(obs[29]))


def test_blackjack_betting_round_then_play():
    env = tavlix_rl.make("blackjack", n_players=2)
    env.reset(seed=8)
    assert env.legal_actions() == list(range(4, 12))
    env.step(4)  # player 0 bets 1
    assert env.current_player == 1 and env.legal_actions() == list(range(4, 12))
    env.step(11)  # player 1 bets 1000
    assert env.current_player == 0 and env.legal_actions() == [0, 1, 2]
    assert env.observation(0)[29] == 1 and env.observation(1)[29] == 1000
    assert env.observation(0)[2] == 2 and env.observation(0)[16:29].sum() == 1


def test_blackjack_deals_follow_the_seed():
    def deal(seed):
        env = tavlix_rl.make("blackjack")
        env.reset(seed=seed)
        env.step(4)
        return env.observation().tobytes()

    assert deal(3) == deal(3)
    assert len({deal(s) for s in range(50)}) > 10


@pytest.mark.parametrize("n_players", [0, 255, -1])
def test_blackjack_refuses_table_sizes(n_players):
    with pytest.raises((ValueError, OverflowError)):
        tavlix_rl.make("blackjack", n_players=n_players)
