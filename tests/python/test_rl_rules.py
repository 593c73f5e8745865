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


def checkers_board_of(obs, player):
    """The engine's get_state codes (1, 2 man and king of its player 1; 3, 4
    of its player 2) rebuilt from an observation seen by `player`."""
    own, other = (1, 3) if player == 0 else (3, 1)
    board = np.zeros((8, 8), dtype=int)
    board[obs[0] == 1] = own
    board[obs[1] == 1] = own + 1
    board[obs[2] == 1] = other
    board[obs[3] == 1] = other + 1
    return board.tolist()


def first_jumps(state):
    """Every first jump open to the player to move, found square by square:
    a man jumps forward, a king in all four directions, over an opposing
    piece onto the empty square behind it."""
    player, rows, _ = state
    board = rows[::-1]  # board[row][column], row 0 first
    own = (1, 2) if player == 0 else (3, 4)
    forward = 1 if player == 0 else -1
    square = lambda r, c: 4 * r + c // 2
    jumps = set()
    for r in range(8):
        for c in range(8):
            if board[r][c] not in own:
                continue
            rows_to = (-1, 1) if board[r][c] == own[1] else (forward,)
            for dr in rows_to:
                for dc in (-1, 1):
                    r2, c2 = r + 2 * dr, c + 2 * dc
                    if 0 <= r2 < 8 and 0 <= c2 < 8 and board[r2][c2] == 0 and \
                            board[r + dr][c + dc] not in own + (0,):
                        jumps.add(32 * square(r, c) + square(r2, c2))
    return jumps


def engine_at(state):
    """A CheckersEngine holding the position of `state` (from get_state,
    whose rows run from the last row down: set_state takes row 0 first)."""
    player, board, _ = state
    engine = tavlix.CheckersEngine()
    engine.set_state((player, board[::-1]))
    return engine


def test_checkers_moves_boards_and_outcomes_are_the_engines():
    rng = random.Random(12)
    env = tavlix_rl.make("checkers")
    engine = tavlix.CheckersEngine()
    several_jumps = [0]
    for game in range(60):
        env.reset(seed=game)
        engine.reset()
        done = False
        while not (done or env.truncated):
            state = engine.get_state()
            assert env.current_player == engine.to_play() == state[0]
            for player in (0, 1):
                assert checkers_board_of(env.observation(player), player) == state[1]
            legal = env.legal_actions()
            # The engine lists one first jump per capture tree; every first
            # jump of every tree is legal, and the engine takes each one.
            jumps = first_jumps(state)
            assert set(legal) == (jumps or set(engine.legal_actions()))
            assert set(engine.legal_actions()) <= set(legal)
            several_jumps[0] += len(jumps) > len(engine.legal_actions())
            if game % 10 == 0:
                for action in legal:
                    engine_at(state).step(action)
            action = rng.choice(legal)
            env.step(action)
            _, reward, done = engine.step(action)
            assert env.terminated == done
        if done:
            mover = 1 - engine.to_play()
            assert reward == 1.0 and env.rewards[mover] == 1.0 and env.rewards[1 - mover] == -1.0
        else:
            assert env.rewards == [0.0, 0.0] and engine.legal_actions()
    assert several_jumps[0] > 0  # positions where the engine lists fewer jumps


def test_checkers_truncates_at_max_plies():
    env = tavlix_rl.make("checkers", max_plies=3)
    env.reset(seed=2)
    for _ in range(3):
        assert not env.truncated
        env.step(env.legal_actions()[0])
    assert env.truncated and not env.terminated and env.current_player == -1
    with pytest.raises(tavlix_rl.IllegalActionError):
        env.step(env.legal_actions()[0] if env.legal_actions() else 0)


CASTLES = {"CASTLE_KING_SIDE_WHITE": "e1g1", "CASTLE_QUEEN_SIDE_WHITE": "e1c1",
           "CASTLE_KING_SIDE_BLACK": "e8g8", "CASTLE_QUEEN_SIDE_BLACK": "e8c8"}
START_BOARD = [[-3, -5, -4, -2, -1, -4, -5, -3], [-6] * 8, [0] * 8, [0] * 8, [0] * 8, [0] * 8,
               [6] * 8, [3, 5, 4, 2, 1, 4, 5, 3]]


def chess_action(text):
    """64 * from + to for a move text such as e2e4 or a castling name, the
    squares numbered 8 * row + column with row 0 rank 8."""
    text = CASTLES.get(text, text)
    square = lambda s: 8 * (8 - int(s[1])) + "abcdefgh".index(s[0])
    return 64 * square(text[0:2]) + square(text[2:4])


def chess_text(action):
    name = lambda s: "abcdefgh"[s % 8] + str(8 - s // 8)
    return name(action // 64) + name(action % 64)


def chess_board_of(obs):
    """The engine's board (White positive) from White's observation."""
    board = np.zeros((8, 8), dtype=int)
    for kind in range(6):
        board[obs[kind] == 1] = kind + 1
        board[obs[6 + kind] == 1] = -(kind + 1)
    return board.tolist()


def test_chess_moves_boards_and_verdicts_are_the_engines():
    rng = random.Random(3)
    engine = tavlix.ChessEngine()
    verdicts = set()
    for game in range(8):
        env = tavlix_rl.make("chess", max_plies=160)
        env.reset(seed=game)
        position = {"board": [row[:] for row in START_BOARD], "current_player": "WHITE",
                    "white_king_castle_is_possible": True, "white_queen_castle_is_possible": True,
                    "black_king_castle_is_possible": True, "black_queen_castle_is_possible": True}
        history = [position]
        while not (env.terminated or env.truncated):
            colour = position["current_player"]
            assert env.current_player == (0 if colour == "WHITE" else 1)
            assert chess_board_of(env.observation(0)) == position["board"]
            texts = engine.get_possible_moves(position, colour)
            legal = env.legal_actions()
            assert sorted(chess_action(t) for t in texts) == legal
            action = rng.choice(legal)
            text = next(t for t in texts if chess_action(t) == action)
            env.step(action)
            position = engine.next_state(position, colour, text)
            history.append(position)
            if env.terminated or len(history) % 40 == 0:
                verdict = engine.is_game_over(history, position, position["current_player"])
                assert verdict == (env.info["verdict"] if env.terminated else 0)
        assert chess_board_of(env.observation(0)) == position["board"]
        if env.terminated:
            verdicts.add(env.info["verdict"])
            to_move = 0 if position["current_player"] == "WHITE" else 1
            expected = [0.0, 0.0]
            if env.info["verdict"] == 1:  # the side to move is mated
                expected[to_move], expected[1 - to_move] = -1.0, 1.0
            assert env.rewards == expected
    assert verdicts  # some game ended by the rules, not only by the ply limit


def test_chess_repetition_ends_on_the_third_occurrence():
    env = tavlix_rl.make("chess")
    env.reset(seed=0)
    shuffle = ["g1f3", "g8f6", "f3g1", "f6g8"]
    for lap in range(2):
        for i, text in enumerate(shuffle):
            assert not env.terminated
            env.step(chess_action(text))
            # The start position has occurred once more after each lap.
            if i == 3:
                assert env.observation()[17].max() == lap + 2
    assert env.terminated and env.info == {"verdict": 3} and env.rewards == [0.0, 0.0]


def test_chess_castling_is_the_kings_two_square_move_and_pawns_become_queens():
    env = tavlix_rl.make("chess")
    env.reset(seed=0)
    for text in ["g2g4", "h7h5", "g4h5", "g7g6", "h5g6", "g8f6", "g6g7", "e7e6", "g1f3", "f8e7",
                 "f1g2", "e7f8"]:
        env.step(chess_action(text))
    assert chess_action("e1g1") in env.legal_actions()
    env.step(chess_action("g7h8"))  # the pawn takes the rook and becomes a queen
    board = chess_board_of(env.observation(0))
    assert board[0][7] == 2
    env.step(chess_action("e8e7"))
    env.step(chess_action("e1g1"))
    board = chess_board_of(env.observation(0))
    assert board[7][6] == 1 and board[7][5] == 3 and board[7][4] == 0 and board[7][7] == 0


def poker_chips(env):
    """Stacks plus the pot, as seat 0's observation shows them."""
    obs = env.observation(0)
    n = env.num_players
    return obs[108] + sum(obs[113 + 5 * k + 2] for k in range(n))


@pytest.mark.parametrize("options", [{"n_players": 2}, {"n_players": 6},
                                     {"n_players": 3, "persistent_stacks": True}])
def test_poker_conserves_chips_after_every_step(options):
    rng = random.Random(7)
    env = tavlix_rl.make("poker", **options)
    env.reset(seed=7)
    total = 100000 * env.num_players
    hands = 0
    for _ in range(60 if options.get("persistent_stacks") else 300):
        env.reset()
        unpaid = 0
        while not env.terminated:
            assert poker_chips(env) == total - unpaid
            env.step(rng.choice(env.legal_actions()))
            if env.info:
                hands += 1
                unpaid += env.info["unpaid_chips"]
                assert sum(env.rewards) == -env.info["unpaid_chips"]
        assert poker_chips(env) == total - unpaid
        assert sum(env.returns()) == -unpaid
        if options.get("persistent_stacks"):
            stacks = [env.observation(0)[113 + 5 * k + 2] for k in range(env.num_players)]
            assert max(stacks) == total - unpaid or min(stacks[1], stacks[2]) < 10
    assert hands >= 300


def test_poker_folds_pay_the_big_blind_net():
    env = tavlix_rl.make("poker", n_players=3)
    env.reset(seed=1)
    assert env.current_player == 1 and env.legal_actions() == [0]
    env.step(0)
    assert env.current_player == 2 and env.legal_actions() == [1]
    env.step(1)
    assert env.current_player == 0 and env.legal_actions() == [2, 5, 6, 7, 8, 9, 10, 11]
    obs = env.observation()
    assert obs[108] == 15 and obs[109] == 10 and obs[112] == 10
    env.step(2)
    env.step(2)
    assert env.terminated
    assert env.rewards == [0.0, -5.0, 5.0] and env.info == {"unpaid_chips": 0}


def test_poker_split_pot_reports_the_odd_chip():
    # Small blind folds after posting; the other two put in 10 each, check
    # to the showdown and tie: 25 split in two pays 12 each, 1 to nobody.
    for seed in range(3000):
        env = tavlix_rl.make("poker", n_players=3)
        env.reset(seed=seed)
        for action in (0, 1, 5, 2, 3):
            env.step(action)
        while not env.terminated:
            env.step(3)
        if env.rewards == [2.0, -5.0, 2.0]:
            assert env.info == {"unpaid_chips": 1}
            assert env.returns() == [2.0, -5.0, 2.0]
            return
        assert sorted(env.rewards) == [-10.0, -5.0, 15.0] and env.info == {"unpaid_chips": 0}
    pytest.fail("no tie in 3000 deals")


def test_poker_mask_leaves_out_what_the_seat_cannot_pay():
    rng = random.Random(2)
    env = tavlix_rl.make("poker", n_players=2, persistent_stacks=True)
    env.reset(seed=2)
    for _ in range(3000):
        if env.terminated:
            env.reset()
        obs = env.observation()
        stack = obs[113 + 2]
        amounts = {0: 5, 1: 10, 4: 10, 6: 25, 7: 50, 8: 100, 9: 500, 10: 1000}
        for action in env.legal_actions():
            assert stack >= amounts.get(action, 0)
        env.step(rng.choice(env.legal_actions()))


def test_poker_observation_shows_own_cards_only():
    env = tavlix_rl.make("poker", n_players=4)
    env.reset(seed=5)
    seen = [env.observation(p)[:52] for p in range(4)]
    for p in range(4):
        assert seen[p].sum() == 2
        for q in range(p):
            assert not (seen[p] * seen[q]).any()
    assert env.observation(2)[110] == 2
    assert env.observation(0)[52:104].sum() == 0 and env.observation(0)[104] == 1
