"""BlackjackEngine through Python: construction, the flow of a game, the
faults, and random play checked against an independent statement of the
hand value and settlement rules."""

import random

import pytest
from hypothesis import given, settings, strategies as st

import tavlix
from junk import DOCUMENTED, EngineFault, grown_bytes, run_junk_calls, run_junk_construction, values
from tavlix import BlackjackEngine

BETS = [4, 5, 6, 7, 8, 9, 10, 11]
STAKES = {4: 1, 5: 5, 6: 10, 7: 25, 8: 50, 9: 100, 10: 500, 11: 1000}
NATURAL = 100




def hand_value(hand):
    total = 0
    for card in hand:
        total += (11 if total <= 10 else 1) if card == 14 else min(card, 10)
    return NATURAL if len(hand) == 2 and total == 21 else total


def is_bust(value):
    return value > 21 and value != NATURAL


def settlement(player, dealer, stake):
    if player == NATURAL:
        return 0 if dealer == NATURAL else 2 * stake
    if is_bust(player):
        return 0 if is_bust(dealer) else -stake
    if is_bust(dealer) or (dealer != NATURAL and dealer < player):
        return stake
    return 0 if dealer == player else -stake


def play_until_finished(engine, rng, choose=None):
    """Random legal actions until the game ends; returns the last step."""
    for _ in range(500):
        actions = engine.legal_actions()
        result = engine.step(choose(actions) if choose else rng.choice(actions))
        if result[2]:
            return result
    raise AssertionError("game did not finish")


# ---------------------------------------------------------------- construction


def test_fresh_table_for_one_player():
    engine = BlackjackEngine(1)
    assert engine.get_total_players() == 2
    assert engine.to_play() == 1
    assert engine.legal_actions() == BETS
    assert engine.get_state() == ([[], []], [0, 0], [0, 0], [False, False], [False, False], 1)


@pytest.mark.parametrize(
    "args, kwargs, participants",
    [((0,), {}, 1), ((3,), {}, 4), ((), {"n_players": 7}, 8), ((254,), {}, 255),
     # bool is an integer to the count conversion: True is one player
     ((True,), {}, 2), ((False,), {}, 1)],
    ids=["dealer_only", "three", "keyword", "largest", "true", "false"])
def test_accepted_counts(args, kwargs, participants):
    engine = BlackjackEngine(*args, **kwargs)
    assert engine.get_total_players() == participants
    state = engine.get_state()
    assert all(len(column) == participants for column in state[:5])


@pytest.mark.parametrize(
    "count, error, message",
    [(255, ValueError, "n_players must be at most 254, got 255"),
     (2**64 - 1, ValueError, "n_players must be at most 254, got 18446744073709551615"),
     (-1, OverflowError, "can't convert negative int to unsigned"),
     (2**64, OverflowError, "int too big to convert"),
     (-(2**70), OverflowError, "can't convert negative int to unsigned"),
     (1.0, TypeError, "argument 'n_players': 'float' object cannot be interpreted as an integer"),
     ("2", TypeError, "argument 'n_players': 'str' object cannot be interpreted as an integer"),
     (None, TypeError,
      "argument 'n_players': 'NoneType' object cannot be interpreted as an integer")],
    ids=["255", "u64_max", "negative", "huge", "huge_negative", "float", "str", "none"])
def test_refused_counts(count, error, message):
    with pytest.raises(error) as caught:
        BlackjackEngine(count)
    assert type(caught.value) is error
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "args, kwargs, message",
    [((), {}, "BlackjackEngine.__new__() missing 1 required positional argument: 'n_players'"),
     ((1, 2), {}, "BlackjackEngine.__new__() takes 1 positional arguments but 2 were given"),
     ((1,), {"n_players": 1},
      "BlackjackEngine.__new__() got multiple values for argument 'n_players'"),
     ((), {"players": 1}, "BlackjackEngine.__new__() got an unexpected keyword argument 'players'")],
    ids=["missing", "surplus", "twice", "unknown_keyword"])
def test_constructor_argument_matching(args, kwargs, message):
    with pytest.raises(TypeError, match=f"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
        BlackjackEngine(*args, **kwargs)


# ----------------------------------------------------------------- game flow


def test_bet_deals_two_cards_each_and_stand_settles():
    engine = BlackjackEngine(1)
    observation, reward, finished = engine.step(5)
    assert (reward, finished) == (0, False)
    hands, values, stakes, stood, busted, current = engine.get_state()
    assert [len(hand) for hand in hands] == [2, 2]
    assert stakes == [0, 5] and current == 1
    assert values == [hand_value(hand) for hand in hands]
    assert observation == [[[values[1]] * 3] * 3, [[hands[0][0]] * 3] * 3, [[0] * 3] * 3]
    assert engine.legal_actions() == [0, 1, 2]

    observation, reward, finished = engine.step(0)
    assert finished
    hands, values, stakes, stood, busted, _ = engine.get_state()
    assert stood == [False, True]
    assert values[0] >= 17
    assert reward == settlement(values[1], values[0], 5)
    assert reward in (5, 0, -5, 10)


def test_hit_leaves_stand_and_hit():
    for _ in range(50):
        engine = BlackjackEngine(1)
        engine.step(4)
        _, _, finished = engine.step(1)
        if not finished:
            assert engine.legal_actions() == [0, 1]
            return
    pytest.fail("every hand busted or finished on the first hit")  # pragma: no cover


def test_turns_with_two_players_and_reward_of_player_one():
    rng = random.Random(11)
    for _ in range(200):
        engine = BlackjackEngine(2)
        assert engine.to_play() == 1
        engine.step(6)
        assert engine.to_play() == 2
        engine.step(9)
        assert engine.to_play() == 1
        last = play_until_finished(engine, rng)
        hands, values, stakes, *_ = engine.get_state()
        assert last[1] == settlement(values[1], values[0], stakes[1])


def test_reset_starts_a_new_game_at_the_same_table():
    engine = BlackjackEngine(3)
    play_until_finished(engine, random.Random(3))
    assert engine.reset() == [[[0] * 3] * 3] * 3
    assert engine.legal_actions() == BETS
    assert engine.get_total_players() == 4
    assert engine.get_state() == ([[]] * 4, [0] * 4, [0] * 4, [False] * 4, [False] * 4, 1)


def test_returned_lists_are_fresh_copies():
    engine = BlackjackEngine(1)
    observation, *_ = engine.step(4)
    state = engine.get_state()
    expected = engine.get_state()
    state[0][0].append(99)
    state[1][1] = 0
    state[2][1] = 7
    observation[0][0][0] = 0
    assert engine.get_state() == expected
    actions = engine.legal_actions()
    actions.clear()
    assert engine.legal_actions() == [0, 1, 2]


# -------------------------------------------------------------------- faults


def snapshot(engine):
    return engine.get_state(), engine.legal_actions(), engine.to_play()


@pytest.mark.parametrize(
    "setup, action, error, message",
    [([], 0, EngineFault, "invalid action"),
     ([], 3, EngineFault, "invalid action"),
     ([], 12, EngineFault, "invalid action"),
     ([], 255, EngineFault, "invalid action"),
     ([4], 3, EngineFault, "invalid action"),
     ([4], 5, EngineFault, "invalid action"),
     ([], 256, OverflowError, "out of range integral type conversion attempted"),
     ([], -1, OverflowError, "out of range integral type conversion attempted"),
     ([], 2**63, OverflowError, "Python int too large to convert to C long"),
     ([], 1.0, TypeError, "argument 'action': 'float' object cannot be interpreted as an integer"),
     ([], None, TypeError,
      "argument 'action': 'NoneType' object cannot be interpreted as an integer")],
    ids=["stand_before_bet", "three", "twelve", "255", "three_playing", "bet_playing", "256",
         "negative", "huge", "float", "none"])
def test_refused_actions_leave_the_table_unchanged(setup, action, error, message):
    engine = BlackjackEngine(1)
    for step in setup:
        engine.step(step)
    before = snapshot(engine)
    with pytest.raises(error) as caught:
        engine.step(action)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert snapshot(engine) == before
    engine.step(engine.legal_actions()[0])  # still usable


def test_engine_fault_is_not_an_exception():
    engine = BlackjackEngine(1)
    with pytest.raises(BaseException) as caught:
        try:
            engine.step(3)
        except Exception:  # noqa: BLE001
            pytest.fail("EngineFault was caught as Exception")
    assert type(caught.value) is EngineFault
    assert not hasattr(tavlix, "EngineFault")


def test_finished_game_refuses_a_three_card_seat():
    rng = random.Random(8)
    for _ in range(500):
        engine = BlackjackEngine(1)
        engine.step(4)
        engine.step(1)
        if engine.get_state()[3][1] or engine.get_state()[4][1]:
            continue  # busted on the hit; try another deal
        engine.step(0)
        before = snapshot(engine)
        assert engine.legal_actions() == []
        with pytest.raises(EngineFault, match="^invalid action$"):
            engine.step(0)
        assert snapshot(engine) == before
        return
    pytest.fail("no deal survived a hit")  # pragma: no cover


def test_finished_two_card_seat_repeats_the_settlement():
    engine = BlackjackEngine(1)
    engine.step(7)
    first = engine.step(0)
    state = engine.get_state()
    assert first[2]
    again = engine.step(2)
    assert again == first
    assert engine.get_state() == state


def test_dealer_only_table():
    engine = BlackjackEngine(0)
    assert engine.get_total_players() == 1
    assert engine.to_play() == 1
    assert engine.get_state() == ([[]], [0], [0], [False], [False], 1)
    assert engine.reset() == [[[0] * 3] * 3] * 3
    index_fault = "^index out of bounds: the len is 1 but the index is 1$"
    with pytest.raises(EngineFault, match=index_fault):
        engine.legal_actions()
    with pytest.raises(EngineFault, match=index_fault):
        engine.step(4)
    with pytest.raises(EngineFault, match="^invalid action$"):
        engine.step(12)


# ---------------------------------------------------------------- random play


def check_step(engine, result, n):
    observation, reward, finished = result
    hands, values, stakes, stood, busted, current = engine.get_state()
    assert len(hands) == len(values) == len(stakes) == len(stood) == len(busted) == n
    assert 1 <= current < n and current == engine.to_play()
    assert values == [hand_value(hand) for hand in hands]
    assert all(2 <= card <= 14 for hand in hands for card in hand)
    assert busted[1:] == [is_bust(value) for value in values[1:]]
    assert observation == [[[values[1]] * 3] * 3, [[hands[0][0]] * 3] * 3, [[0] * 3] * 3]
    assert isinstance(reward, int) and isinstance(finished, bool)
    players_done = all(is_bust(values[i]) or stood[i] or busted[i] for i in range(1, n))
    assert finished == players_done
    if not finished:
        assert reward == 0
        assert not (stood[current] or busted[current] or is_bust(values[current]))
        return None
    assert values[0] >= 17
    rewards = [settlement(values[i], values[0], stakes[i]) for i in range(n)]
    assert rewards[0] == 0
    assert reward == rewards[1]
    return rewards


@pytest.mark.parametrize("seed", range(4))
def test_random_play(seed):
    rng = random.Random(seed)
    for game in range(750):
        players = rng.randint(1, 7)
        engine = BlackjackEngine(players)
        n = players + 1
        for _ in range(500):
            actions = engine.legal_actions()
            assert actions == sorted(set(actions)) and actions
            assert set(actions) <= set(range(12)) - {3}
            result = engine.step(rng.choice(actions))
            if check_step(engine, result, n) is not None:
                break
        else:
            pytest.fail("game did not finish")


# ---------------------------------------------------------------------- junk

METHODS = {
    "legal_actions": (),
    "step": ("action",),
    "get_state": (),
    "get_total_players": (),
    "to_play": (),
    "reset": (),
}


def test_method_table_is_complete():
    public = {name for name in dir(BlackjackEngine) if not name.startswith("_")}
    assert public == set(METHODS)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_junk_calls_give_only_documented_errors(data):
    players = data.draw(st.integers(0, 7), label="players")
    run_junk_calls(data, lambda: BlackjackEngine(players), METHODS, max_calls=8)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_junk_construction_gives_a_usable_table_or_a_documented_error(data):
    engine = run_junk_construction(data, BlackjackEngine, ("n_players",))
    if engine is not None:
        n = engine.get_total_players()
        assert 1 <= n <= 255
        assert engine.get_state()[1] == [0] * n


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_a_refused_step_leaves_the_table_unchanged(data):
    engine = BlackjackEngine(data.draw(st.integers(1, 4), label="players"))
    rng = random.Random(data.draw(st.integers(0, 2**32), label="seed"))
    for _ in range(data.draw(st.integers(0, 6), label="moves")):
        actions = engine.legal_actions()
        if not actions or engine.step(rng.choice(actions))[2]:
            break
    before = engine.get_state()
    action = data.draw(values(), label="action")
    try:
        engine.step(action)
    except DOCUMENTED:
        assert engine.get_state() == before


def test_calls_do_not_leak():
    engine = BlackjackEngine(3)
    rng = random.Random(1)

    def one_game():
        play_until_finished(engine, rng)
        engine.get_state()
        engine.reset()
        try:
            engine.step(12)
        except EngineFault:
            pass

    assert grown_bytes(one_game, repeat=500) < 20_000


# -------------------------------------------------------------------- example


def test_example_plays_and_reports_consistent_totals(capsys, load_example):
    import re

    example = load_example("play_blackjack")
    example.main(hands=4)
    out = capsys.readouterr().out
    rewards = [int(r) for r in re.findall(r"^  reward  ([+-]\d+)$", out, re.M)]
    assert len(rewards) == 4
    assert out.rstrip().endswith(f"total after 4 hands: {sum(rewards):+d}")
    player_values = re.findall(r"^  player .* (\d+|natural)(?: \(bust\))?$", out, re.M)
    assert len(player_values) == 4
    assert all(v == "natural" or int(v) >= 17 for v in player_values)
