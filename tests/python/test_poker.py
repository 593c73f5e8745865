"""PokerEngine: construction, the hand as Python sees it, refused input,
random play with chip conservation and an independent hand ranking, and
junk thrown at every method."""

import itertools
import random
from collections import Counter

import pytest
from hypothesis import given, settings, strategies as st

from junk import DOCUMENTED, EngineFault, grown_bytes, run_junk_calls, run_junk_construction, values
from tavlix import PokerEngine

START = 100000
PLAYER_KEYS = ["id", "credits", "hand", "hand_value", "bet", "total_bet", "in_hand", "in_all_in"]


# ------------------------------------------------------- independent ranking


def decode(code):
    return code % 15, code // 15  # value, suit


def rank_five(cards):
    """The standard ranking of a five-card hand, as a comparable list
    [category, tie-breaking values...] in the engine's layout."""
    values_ = sorted((v for v, _ in cards), reverse=True)
    if 0 in values_:
        return [0]
    groups = sorted(Counter(values_).items(), key=lambda item: (item[1], item[0]), reverse=True)
    by_group = [value for value, _ in groups]
    shape = [n for _, n in groups]
    flush = len({s for _, s in cards}) == 1
    straight_top = 0
    if len(groups) == 5:
        if values_[0] - values_[4] == 4:
            straight_top = values_[0]
        elif values_ == [14, 5, 4, 3, 2]:
            straight_top = 5
    if straight_top and flush:
        return [10, 14] if straight_top == 14 else [9, straight_top]
    if shape[0] == 4:
        return [8] + by_group
    if shape[:2] == [3, 2]:
        return [7] + by_group
    if flush:
        return [6] + values_
    if straight_top:
        return [5, straight_top]
    if shape[0] == 3:
        return [4] + by_group
    if shape[:2] == [2, 2]:
        return [3] + by_group
    if shape[0] == 2:
        return [2] + by_group
    return [1] + values_


def best_of(codes):
    cards = [decode(code) for code in codes]
    return max(rank_five(five) for five in itertools.combinations(cards, 5))


@pytest.mark.parametrize(
    "cards, expected",
    [
        ([(14, 0), (2, 1), (3, 2), (4, 3), (5, 0)], [5, 5]),
        ([(10, 1), (11, 1), (12, 1), (13, 1), (14, 1)], [10, 14]),
        ([(3, 0), (3, 1), (3, 2), (2, 0), (2, 1)], [7, 3, 2]),
        ([(5, 0), (5, 1), (9, 2), (9, 0), (14, 1)], [3, 9, 5, 14]),
        ([(14, 0), (2, 0), (3, 0), (4, 0), (6, 0)], [6, 14, 6, 4, 3, 2]),
    ],
)
def test_reference_ranking_reads_hands_as_players_do(cards, expected):
    assert rank_five(cards) == expected


# ------------------------------------------------------------ a fresh table


def board(observation):
    return observation[0][0]


def test_reset_of_a_fresh_table_shows_only_credits():
    engine = PokerEngine(3, False)
    observation = engine.reset()
    assert observation[0] == [[0] * 5 for _ in range(5)]
    assert observation[1][0] == [START, START, START, 0, 0]
    assert engine.to_play() == 1
    assert engine.legal_actions() == [0]
    assert engine.get_state_b() == (3, 3, 1, 0, 0, 0, 0)


def test_state_after_a_reset_lists_every_player_in_key_order():
    engine = PokerEngine(3, False)
    engine.reset()
    table, players, pots = engine.get_state_a()
    assert table == [] and pots == [0]
    assert [list(p) for p in players] == [PLAYER_KEYS] * 3
    for seat, player in enumerate(players):
        assert player["id"] == seat and player["credits"] == START
        assert list(player["hand"]) == ["cards"] and len(player["hand"]["cards"]) == 2
        assert player["hand_value"] == [] and player["bet"] == 0 and player["in_hand"] is True
    codes = [c for p in players for c in p["hand"]["cards"]]
    assert len(set(codes)) == 6 and all(decode(c)[0] >= 2 and decode(c)[1] <= 3 for c in codes)


def test_small_blind_shows_the_next_seats_cards():
    engine = PokerEngine(3, False)
    engine.reset()
    seat_two = engine.get_state_a()[1][2]["hand"]["cards"]
    observation, reward, done = engine.step(0)
    assert (reward, done) == (0, False) and type(reward) is int and type(done) is bool
    assert observation[0][1] == seat_two + [0, 0, 0]
    assert engine.get_state_b() == (3, 3, 2, 0, 0, 1, 5)


def test_blinds_fold_pays_the_big_blind():
    engine = PokerEngine(3, False)
    engine.reset()
    for action in (0, 1, 2):
        assert engine.step(action)[2] is False
    observation, reward, done = engine.step(2)
    assert (reward, done) == (-5, True)
    assert observation[1][0] == [START, START - 5, START + 5, 0, 0]
    assert engine.get_state_b() == (3, 3, 1, 0, 0, 0, 0)


def test_returned_lists_are_fresh():
    engine = PokerEngine(2, False)
    engine.reset()
    state = engine.get_state_a()
    state[1][0]["hand"]["cards"].clear()
    state[2].append(7)
    engine.legal_actions().append(9)
    assert engine.get_state_a() == engine.get_state_a() != state
    assert engine.legal_actions() == [0]


def test_infinite_credits_restore_every_seat_after_a_hand():
    engine = PokerEngine(4, True)
    engine.reset()
    for _ in range(5):
        while True:
            actions = engine.legal_actions()
            if engine.step(11 if 11 in actions else actions[0])[2]:
                break
        assert [p["credits"] for p in engine.get_state_a()[1]] == [START] * 4


# ------------------------------------------------------------ refused input


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((2, 1), TypeError, "argument 'infinite_credits': 'int' object cannot be converted to 'PyBool'"),
        ((2, None), TypeError, "argument 'infinite_credits': 'NoneType' object cannot be converted to 'PyBool'"),
        ((-1, True), OverflowError, None),
        ((2**64, True), OverflowError, None),
        ((256, True), ValueError, "n_players must be at most 255, got 256"),
        ((2**63, False), ValueError, "n_players must be at most 255, got 9223372036854775808"),
        ((2.0, True), TypeError, "argument 'n_players': "),
        (("3", True), TypeError, "argument 'n_players': "),
        ((3,), TypeError, "PokerEngine.__new__() missing 1 required positional argument: 'infinite_credits'"),
        ((3, True, 1), TypeError, "PokerEngine.__new__() takes 2 positional arguments but 3 were given"),
    ],
    ids=["int_flag", "none_flag", "negative", "huge", "256", "2**63", "float", "str", "missing", "surplus"],
)
def test_refused_constructions(args, error, message):
    with pytest.raises(error) as caught:
        PokerEngine(*args)
    assert type(caught.value) is error
    if message is not None:
        assert str(caught.value).startswith(message)


@pytest.mark.parametrize("count, expected", [(True, 1), (False, 0), (255, 255)])
def test_integral_counts_are_accepted(count, expected):
    assert PokerEngine(count, False).get_total_players() == expected


@pytest.mark.parametrize(
    "players, call, message",
    [
        (0, "legal_actions", "index out of bounds: the len is 0 but the index is 1"),
        (1, "legal_actions", "index out of bounds: the len is 1 but the index is 1"),
        (1, "reset", "index out of bounds: the len is 1 but the index is 1"),
        (26, "reset", "index out of bounds: the len is 5 but the index is 5"),
        (255, "reset", "index out of bounds: the len is 5 but the index is 5"),
    ],
)
def test_seat_counts_outside_two_to_twenty_five_fault(players, call, message):
    engine = PokerEngine(players, False)
    before = (engine.get_state_a(), engine.get_state_b())
    with pytest.raises(EngineFault) as caught:
        getattr(engine, call)()
    assert str(caught.value) == message
    assert (engine.get_state_a(), engine.get_state_b()) == before
    assert engine.get_total_players() == players


def test_step_after_a_full_table_already_applied_its_action():
    engine = PokerEngine(26, False)
    with pytest.raises(EngineFault, match="the len is 5 but the index is 5"):
        engine.step(0)
    assert engine.get_state_b()[2] == 2  # the small blind went in, the turn passed
    assert engine.get_state_a()[1][1]["bet"] == 5


@pytest.mark.parametrize(
    "action, error, message",
    [
        (12, EngineFault, "invalid action"),
        (255, EngineFault, "invalid action"),
        (3, EngineFault, "invalid action"),  # seat 1 must post the small blind
        (256, OverflowError, "out of range integral type conversion attempted"),
        (-1, OverflowError, "out of range integral type conversion attempted"),
        (2**64, OverflowError, None),
        ("0", TypeError, "argument 'action': "),
        (0.0, TypeError, "argument 'action': "),
    ],
)
def test_refused_steps_leave_the_table_unchanged(action, error, message):
    engine = PokerEngine(3, False)
    engine.reset()
    before = (engine.get_state_a(), engine.get_state_b(), engine.to_play())
    with pytest.raises(error) as caught:
        engine.step(action)
    assert type(caught.value) is error
    if message is not None:
        assert str(caught.value).startswith(message)
    assert (engine.get_state_a(), engine.get_state_b(), engine.to_play()) == before
    assert engine.step(0)[2] is False


def test_argument_matching_of_the_parameterless_methods():
    engine = PokerEngine(2, False)
    with pytest.raises(TypeError, match=r"^PokerEngine\.get_state_a\(\) takes 0 positional arguments but 1 was given$"):
        engine.get_state_a(1)
    with pytest.raises(TypeError, match=r"^PokerEngine\.get_state_a\(\) takes 0 positional arguments but 2 were given$"):
        engine.get_state_a(1, 2)
    with pytest.raises(TypeError, match=r"^PokerEngine\.get_state_a\(\) got an unexpected keyword argument 'x'$"):
        engine.get_state_a(x=1)
    for name in ("legal_actions", "get_state_b", "get_total_players", "to_play", "reset"):
        # The interpreter's own refusal, not the matcher's wording.
        with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)$"):
            getattr(engine, name)(1)


def test_engine_fault_is_not_an_exception():
    engine = PokerEngine(2, False)
    engine.reset()
    try:
        engine.step(12)
    except Exception:  # noqa: BLE001 - must not catch EngineFault
        pytest.fail("EngineFault was caught as an Exception")
    except BaseException as fault:
        assert type(fault) is EngineFault
    assert engine.legal_actions() == [0]


# --------------------------------------------------------------- random play


def chips(state):
    _, players, pots = state
    return sum(p["credits"] + p["bet"] for p in players) + sum(pots)


def check_shapes(observation, players):
    assert len(observation) == 2 and all(len(plane) == 5 for plane in observation)
    assert all(len(row) == 5 and all(type(x) is int for x in row) for plane in observation for row in plane)
    assert [observation[1][seat // 5][seat % 5] for seat in range(len(players))] == [
        p["credits"] for p in players
    ]


def play_hands(seed, hands):
    """Plays random hands; checks conservation after every step and the
    winners of every plain showdown. Returns the number of such showdowns."""
    rng = random.Random(seed)
    ranked = 0
    played = 0
    while played < hands:
        seats = rng.randint(2, 9)
        infinite = rng.random() < 0.5
        engine = PokerEngine(seats, infinite)
        engine.reset()
        state = engine.get_state_a()
        total = chips(state)
        for _ in range(300):
            if played >= hands:
                break
            actions = engine.legal_actions()
            assert actions == sorted(set(actions)) and 0 <= actions[0] and actions[-1] <= 11
            seat = engine.to_play()
            action = rng.choice(actions)
            if rng.random() < 0.6 and {3, 5} & set(actions):
                action = 3 if 3 in actions else 5
            b_state = engine.get_state_b()
            try:
                observation, reward, done = engine.step(action)
            except EngineFault as fault:
                assert str(fault) == "the bet cannot be greater than the credit"
                assert (engine.get_state_a(), engine.get_state_b()) == (state, b_state)
                if len(actions) == 1:
                    break  # a seat that cannot post its blind stops this table
                continue
            after = engine.get_state_a()
            check_shapes(observation, after[1])
            assert type(reward) is int and type(done) is bool
            if not done:
                assert reward == 0
                assert chips(after) == total
                state = after
                continue
            played += 1
            assert after[0] == [] and after[2] == [0]
            assert all(len(p["hand"]["cards"]) == 2 and p["bet"] == 0 for p in after[1])
            if infinite:
                assert [p["credits"] for p in after[1]] == [START] * seats
            else:
                lost = total - chips(after)
                assert 0 <= lost < seats * seats  # odd chips of split pots only
                ranked += check_plain_showdown(state, seat, action, after, b_state)
            state = after
            total = chips(after)
    return ranked


def check_plain_showdown(before, seat, action, after, b_state):
    """For a hand that ended at the river without an all-in and with two or
    more players left, the credits must follow the reference ranking."""
    table, players, _ = before
    if len(table) != 5 or any(p["in_all_in"] for p in players) or action in (2, 11):
        return 0
    live = [p for p in players if p["in_hand"]]
    if len(live) < 2:
        return 0
    put_in = {p["id"]: p["total_bet"] for p in players}
    extra = b_state[6] - players[seat]["bet"] if action == 5 else 0  # a call still to pay
    put_in[seat] += extra
    value = {p["id"]: best_of(p["hand"]["cards"] + table) for p in live}
    best = max(value.values())
    winners = [s for s, v in value.items() if v == best]
    share = sum(put_in.values()) // len(winners)
    for p in players:
        paid = (-extra if p["id"] == seat else 0) + (share if p["id"] in winners else 0)
        assert after[1][p["id"]]["credits"] == p["credits"] + paid, (p["id"], value, table)
    return 1


@pytest.mark.parametrize("seed", range(4))
def test_random_hands_conserve_chips_and_pay_the_best_hands(seed):
    assert play_hands(seed, hands=1500) > 50


# ---------------------------------------------------------------------- junk

METHODS = {
    "legal_actions": (),
    "step": ("action",),
    "get_state_a": (),
    "get_state_b": (),
    "get_total_players": (),
    "to_play": (),
    "reset": (),
}


def test_method_table_is_complete():
    public = {name for name in dir(PokerEngine) if not name.startswith("_")}
    assert public == set(METHODS)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_junk_calls_give_only_documented_errors(data):
    players = data.draw(st.sampled_from([0, 1, 2, 3, 6, 25, 26]), label="players")
    infinite = data.draw(st.booleans(), label="infinite")

    def make():
        engine = PokerEngine(players, infinite)
        if data.draw(st.booleans(), label="reset first"):
            try:
                engine.reset()
            except EngineFault:
                pass
        return engine

    run_junk_calls(data, make, METHODS, extra=st.integers(0, 11), max_calls=8)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_junk_construction_gives_a_usable_table_or_a_documented_error(data):
    engine = run_junk_construction(data, PokerEngine, ("n_players", "infinite_credits"))
    if engine is not None:
        n = engine.get_total_players()
        assert 0 <= n <= 255
        assert engine.get_state_b() == (n, n, 1, 0, 0, 0, 0)
        assert [p["credits"] for p in engine.get_state_a()[1]] == [START] * n


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_a_refused_step_leaves_the_table_unchanged(data):
    engine = PokerEngine(data.draw(st.integers(2, 6), label="players"), data.draw(st.booleans()))
    engine.reset()
    rng = random.Random(data.draw(st.integers(0, 2**32), label="seed"))
    for _ in range(data.draw(st.integers(0, 12), label="moves")):
        try:
            engine.step(rng.choice(engine.legal_actions()))
        except EngineFault:
            pass  # a raise offered to an all-in seat without credits
    before = (engine.get_state_a(), engine.get_state_b())
    action = data.draw(st.one_of(values(), st.integers(0, 300)), label="action")
    try:
        engine.step(action)
    except DOCUMENTED:
        assert (engine.get_state_a(), engine.get_state_b()) == before


def test_calls_do_not_leak():
    engine = PokerEngine(4, True)
    engine.reset()
    rng = random.Random(3)

    def one_round():
        engine.step(rng.choice(engine.legal_actions()))
        engine.get_state_a()
        engine.get_state_b()
        try:
            engine.step(12)
        except EngineFault:
            pass

    assert grown_bytes(one_round, repeat=2000) < 20_000


# -------------------------------------------------------------------- example


def test_example_plays_and_reports_consistent_credits(capsys, load_example):
    import re

    example = load_example("play_poker")
    example.main(hands=3)
    out = capsys.readouterr().out
    assert len(re.findall(r"^hand \d+$", out, re.M)) == 3
    credits = [int(c) for c in re.findall(r"^credits after: (.*)$", out, re.M)[-1].split()]
    lost = 3 * 100000 - sum(credits)
    assert len(credits) == 3 and 0 <= lost < 9
