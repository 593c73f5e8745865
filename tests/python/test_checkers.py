"""CheckersEngine through Python: the modules, actions and observations,
refusals, state exchange, the printed board, and junk at every method."""

import contextlib
import io
import os
import random

import pytest
from hypothesis import given, settings, strategies as st

import checkers
import tavlix
from junk import DOCUMENTED, EngineFault, grown_bytes, run_junk_calls, values
from tavlix import CheckersEngine

START_ACTIONS = [268, 300, 301, 333, 334, 366, 367]
EVEN_ROW = [10, 0, 10, 0, 10, 0, 10, 0]
ODD_ROW = [0, 10, 0, 10, 0, 10, 0, 10]
ZERO_ROW = [0] * 8
START_OBSERVATION = [
    [ZERO_ROW] * 5 + [EVEN_ROW, ODD_ROW, EVEN_ROW],
    [ODD_ROW, EVEN_ROW, ODD_ROW] + [ZERO_ROW] * 5,
]
ILLEGAL = "\n *** Illegal move"
MUST_JUMP = "\n *** Must take jump"


def cells(*pieces, rows=8, columns=8):
    """A set_state board, row 0 first, holding `pieces` as (row, column, code)."""
    board = [[0] * columns for _ in range(rows)]
    for row, column, code in pieces:
        board[row][column] = code
    return board


def installed(player, *pieces):
    engine = CheckersEngine()
    engine.set_state((player, cells(*pieces)))
    return engine


def snapshot(engine):
    return engine.get_state(), engine.legal_actions(), engine.to_play()


# The capture example: men of player 1 on (2, 2) and (0, 0), men of player 2
# on (3, 1), (3, 3) and (7, 7).
def capture_position():
    return installed(0, (2, 2, 1), (0, 0, 1), (3, 1, 3), (3, 3, 3), (7, 7, 3))


# ------------------------------------------------------------------ modules


def test_one_class_in_both_modules():
    assert checkers.CheckersEngine is tavlix.CheckersEngine
    assert checkers.__all__ == ["CheckersEngine"]
    assert "CheckersEngine" in tavlix.__all__
    assert CheckersEngine.__module__ == "builtins"


# ------------------------------------------------------------ play and state


def test_new_engine():
    engine = CheckersEngine("ignored", key="ignored")
    assert engine.to_play() == 0
    assert engine.legal_actions() == START_ACTIONS
    player, board, done = engine.get_state()
    assert (player, done) == (0, False)
    assert board[0] == [0, 3, 0, 3, 0, 3, 0, 3]
    assert board[7] == [1, 0, 1, 0, 1, 0, 1, 0]
    assert engine.reset() == START_OBSERVATION


def test_first_step_passes_the_turn():
    engine = CheckersEngine()
    observation, reward, done = engine.step(action=301)
    assert (reward, done) == (0.0, False)
    assert type(reward) is float
    assert observation[0][4] == [0, 0, 0, 10, 0, 0, 0, 0]  # (3, 3) is list 4
    assert observation[0][5] == [10, 0, 0, 0, 10, 0, 10, 0]
    assert engine.to_play() == 1
    assert engine.legal_actions() == [656, 657, 689, 690, 722, 723, 755]


def test_capture_named_by_any_first_landing():
    engine = capture_position()
    assert engine.legal_actions() == [304]  # (2, 2) -> (4, 0), the first child
    observation, reward, done = engine.step(306)  # (2, 2) -> (4, 4) over (3, 3)
    assert (reward, done) == (0.0, False)
    board = engine.get_state()[1]
    assert board[7 - 4][4] == 1 and board[7 - 3][3] == 0 and board[7 - 2][2] == 0
    assert board[7 - 3][1] == 3  # the other man stays
    assert engine.to_play() == 1


def test_winning_move_ends_the_game_until_reset():
    engine = installed(0, (2, 2, 1), (3, 3, 3))
    observation, reward, done = engine.step(306)
    assert (reward, done) == (1.0, True)
    assert engine.legal_actions() == []
    assert engine.get_state()[2] is True
    for action in START_ACTIONS + [306]:
        with pytest.raises(EngineFault) as caught:
            engine.step(action)
        assert str(caught.value) == ILLEGAL
    assert engine.reset() == START_OBSERVATION
    assert engine.to_play() == 0


def test_blocked_opponent_loses():
    # Player 2's man on (1, 1) is hemmed in once the king takes (0, 2).
    engine = installed(0, (0, 0, 1), (1, 3, 2), (2, 2, 1), (1, 1, 3))
    assert engine.step(32 * 5 + 1)[1:] == (1.0, True)  # (1, 3) -> (0, 2)


def test_crowning_on_the_far_row():
    engine = installed(0, (6, 2, 1), (0, 0, 3))
    observation, _, _ = engine.step(32 * 25 + 29)  # (6, 2) -> (7, 3)
    assert observation[0][0][3] == 20
    assert engine.get_state()[1][0][3] == 2


def test_state_board_goes_back_mirrored():
    engine = CheckersEngine()
    engine.set_state((0, engine.get_state()[1]))
    player, board, done = engine.get_state()
    assert board[7] == [0, 3, 0, 3, 0, 3, 0, 3]  # player 2's men now on row 0
    assert (player, done) == (0, True)
    assert engine.legal_actions() == []


def test_results_are_fresh_objects():
    engine = CheckersEngine()
    observation = engine.reset()
    observation[0][7][0] = 99
    engine.get_state()[1][7][0] = 99
    observation = engine.step(268)[0]
    assert observation[0][7][0] == 10  # the man on (0, 0), untouched
    assert observation[0][5][0] == 0  # (2, 0) moved away
    assert engine.get_state()[1][7][0] == 1
    assert engine.reset() == START_OBSERVATION


# --------------------------------------------------------------- refusals


@pytest.mark.parametrize(
    "setup, action, message",
    [
        (CheckersEngine, 302, ILLEGAL),  # (2, 2) -> (3, 5): neither step nor jump
        (CheckersEngine, 0, ILLEGAL),
        (CheckersEngine, 1023, ILLEGAL),
        (CheckersEngine, 1024, ILLEGAL),
        (CheckersEngine, 1024 + 301, ILLEGAL),
        (CheckersEngine, 2**64 - 1, ILLEGAL),
        (CheckersEngine, True, ILLEGAL),
        (CheckersEngine, 656, ILLEGAL),  # the opponent's move
        (capture_position, 4, MUST_JUMP),  # (0, 0) -> (1, 1), a listed step
        (capture_position, 300, MUST_JUMP),  # (2, 2) -> (3, 1), a diagonal neighbour
        (capture_position, 309, ILLEGAL),  # (2, 2) -> (4, 2): no jump there
    ],
    ids=["wide", "zero", "1023", "1024", "beyond-board", "max", "true", "opponent",
         "step-while-capture", "neighbour-while-capture", "no-such-jump"],
)
def test_refused_steps_change_nothing(setup, action, message):
    engine = setup()
    before = snapshot(engine)
    with pytest.raises(EngineFault) as caught:
        engine.step(action)
    assert str(caught.value) == message
    assert snapshot(engine) == before
    engine.step(engine.legal_actions()[0])


def test_engine_fault_is_not_an_exception():
    engine = CheckersEngine()
    with pytest.raises(BaseException) as caught:
        try:
            engine.step(0)
        except Exception:
            pytest.fail("EngineFault caught as Exception")
    assert type(caught.value) is EngineFault
    assert engine.legal_actions() == START_ACTIONS


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((-1,), {}, OverflowError, None),
        ((2**64,), {}, OverflowError, None),
        (("301",), {}, TypeError, "argument 'action': "),
        ((3.0,), {}, TypeError, "argument 'action': "),
        ((), {}, TypeError, "CheckersEngine.step() missing 1 required positional argument: 'action'"),
        ((1, 2), {}, TypeError, "CheckersEngine.step() takes 1 positional arguments but 2 were given"),
        ((301,), {"action": 301}, TypeError,
         "CheckersEngine.step() got multiple values for argument 'action'"),
        ((), {"a": 301}, TypeError, "CheckersEngine.step() got an unexpected keyword argument 'a'"),
    ],
    ids=["negative", "too-large", "text", "float", "missing", "two", "twice", "unknown-keyword"],
)
def test_step_arguments(args, kwargs, error, message):
    engine = CheckersEngine()
    with pytest.raises(error) as caught:
        engine.step(*args, **kwargs)
    assert type(caught.value) is error
    text = str(caught.value)
    if message is None:
        assert not text.startswith("argument")
    else:
        assert text.startswith(message)
    assert engine.legal_actions() == START_ACTIONS


class RepeatedRows:
    """A sequence of one row object, repeated far beyond any board."""

    def __init__(self, row, length):
        self.row, self.length = row, length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        if index >= self.length:
            raise IndexError(index)
        return self.row


@pytest.mark.parametrize(
    "state, error, message",
    [
        ([0, cells()], TypeError, "argument 'state': 'list' object cannot be converted to 'PyTuple'"),
        ((0, cells(), 0), ValueError, "Expected tuple of length 2, but got tuple of length 3."),
        ((0,), ValueError, "Expected tuple of length 2, but got tuple of length 1."),
        ((0, 5), TypeError, "argument 'state': 'int' object cannot be converted to 'Sequence'"),
        ((0, [5]), TypeError, "argument 'state': 'int' object cannot be converted to 'Sequence'"),
        ((0, "ab"), TypeError, "argument 'state': "),
        ((0, [[0, "1"]]), TypeError, "argument 'state': "),
        ((0, [[256]]), OverflowError, "out of range integral type conversion attempted"),
        ((0, [[-1]]), OverflowError, "out of range integral type conversion attempted"),
        ((256, cells()), OverflowError, "out of range integral type conversion attempted"),
        ((1.0, cells()), TypeError, "argument 'state': "),
        ((0, []), EngineFault, "index out of bounds: the len is 0 but the index is 0"),
        ((0, [[5]]), EngineFault, "internal error: entered unreachable code"),
        ((0, [[0, 1], [1, 0], [4]]), EngineFault,
         "board rows differ in length: row 0 has 2 cells but row 2 has 1"),
        ((2, cells()), EngineFault, "index out of bounds: the len is 2 but the index is 2"),
        ((255, [[1]]), EngineFault, "index out of bounds: the len is 2 but the index is 255"),
        ((0, [[0] * 1024] * 1025), EngineFault, "board too large: more than 1048576 cells"),
        ((0, RepeatedRows([0] * 10**5, 10**12)), EngineFault,
         "board too large: more than 1048576 cells"),
        ((0, RepeatedRows([], 10**12)), EngineFault, "board too large: more than 1048576 rows"),
    ],
    ids=["list", "three", "one", "board-int", "row-int", "board-text", "cell-text", "cell-256",
         "cell-negative", "player-256", "player-float", "empty", "cell-5", "ragged", "player-2",
         "player-255", "too-many-cells", "repeated-row", "too-many-rows"],
)
def test_refused_states_change_nothing(state, error, message):
    engine = CheckersEngine()
    engine.step(301)
    before = snapshot(engine)
    with pytest.raises(error) as caught:
        engine.set_state(state)
    assert type(caught.value) is error
    assert str(caught.value).startswith(message)
    assert snapshot(engine) == before


@pytest.mark.parametrize(
    "player, board, actions",
    [
        (0, [[]], []),
        (1, [[0, 0, 0], [0, 0, 0], [0, 0, 3]], [32 * 9 + 4]),  # (2, 2) -> (1, 1) only
        (0, cells((9, 1, 3), (8, 0, 1), rows=10), []),  # the jump would leave the board
        (0, cells((0, 0, 2), (1, 1, 3), rows=3, columns=12), [9]),  # king (0, 0) over (1, 1)
    ],
    ids=["no-columns", "three-by-three", "ten-rows", "wide"],
)
def test_other_board_shapes(player, board, actions):
    engine = CheckersEngine()
    observation = engine.set_state(state=(player, board))
    assert [len(plane) for plane in observation] == [len(board)] * 2
    assert all(len(row) == len(board[0]) for plane in observation for row in plane)
    assert engine.get_state()[1] == [list(row) for row in reversed(board)]
    assert engine.legal_actions() == actions
    for action in (0, 1023, 2**64 - 1):
        with contextlib.suppress(EngineFault):
            engine.step(action)
    assert len(engine.get_state()[1]) == len(board)


# ------------------------------------------------------------------ printing

START_PICTURE = (
    "   A  B  C  D  E  F  G  H\n"
    "8 [ ][b][ ][b][ ][b][ ][b] 8\n"
    "7 [b][ ][b][ ][b][ ][b][ ] 7\n"
    "6 [ ][b][ ][b][ ][b][ ][b] 6\n"
    "5 [ ][ ][ ][ ][ ][ ][ ][ ] 5\n"
    "4 [ ][ ][ ][ ][ ][ ][ ][ ] 4\n"
    "3 [r][ ][r][ ][r][ ][r][ ] 3\n"
    "2 [ ][r][ ][r][ ][r][ ][r] 2\n"
    "1 [r][ ][r][ ][r][ ][r][ ] 1\n"
    "   A  B  C  D  E  F  G  H\n"
)


def test_print_writes_to_the_descriptor_not_sys_stdout(capfd):
    engine = CheckersEngine()
    redirected = io.StringIO()
    with contextlib.redirect_stdout(redirected):
        assert engine.print() is None
    assert redirected.getvalue() == ""
    assert capfd.readouterr().out == START_PICTURE


def test_print_fails_when_stdout_cannot_be_written():
    engine = CheckersEngine()
    saved = os.dup(1)
    unwritable = os.open(os.devnull, os.O_RDONLY)
    try:
        os.dup2(unwritable, 1)
        with pytest.raises(EngineFault) as caught:
            engine.print()
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(unwritable)
    assert str(caught.value).startswith("failed printing to stdout")
    assert engine.legal_actions() == START_ACTIONS


@pytest.mark.parametrize(
    "board, lines",  # the picture begins with `lines`
    [
        (cells((9, 0, 4), rows=10),
         ["   A  B  C  D  E  F  G  H", "10 [B][ ][ ][ ][ ][ ][ ][ ] 10"]
         + [f" {k} [ ][ ][ ][ ][ ][ ][ ][ ] {k}" for k in range(9, 0, -1)]
         + ["   A  B  C  D  E  F  G  H"]),
        (cells((7, 0, 4)), ["   A  B  C  D  E  F  G  H", "8 [B][ ][ ][ ][ ][ ][ ][ ] 8"]),
        ([[]], [" ", "1  1", " "]),
    ],
    ids=["ten-rows", "king-of-player-2", "no-columns"],
)
def test_print_other_boards(capfd, board, lines):
    engine = CheckersEngine()
    engine.set_state((0, board))
    engine.print()
    out = capfd.readouterr().out
    assert out.endswith("\n")
    assert out.splitlines()[: len(lines)] == lines


# ---------------------------------------------------------------------- junk

METHODS = {
    "legal_actions": (),
    "step": ("action",),
    "get_state": (),
    "set_state": ("state",),
    "to_play": (),
    "reset": (),
    "print": (),
}

# Plausible states, so that calls get past the first conversion now and then.
plausible_states = st.tuples(
    st.integers(-1, 3),
    st.lists(st.lists(st.integers(-1, 6), min_size=0, max_size=9), min_size=0, max_size=9),
)


def test_method_table_is_complete():
    public = {name for name in dir(CheckersEngine) if not name.startswith("_")}
    assert public == set(METHODS)


@settings(max_examples=400, deadline=None)
@given(st.data())
def test_junk_calls_give_only_documented_errors(data):
    run_junk_calls(data, CheckersEngine, METHODS, extra=plausible_states, max_calls=8)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_a_refused_call_leaves_the_engine_unchanged(data):
    engine = CheckersEngine()
    rng = random.Random(data.draw(st.integers(0, 2**32), label="seed"))
    for _ in range(data.draw(st.integers(0, 30), label="moves")):
        actions = engine.legal_actions()
        if not actions or engine.step(rng.choice(actions))[2]:
            break
    before = snapshot(engine)
    method = data.draw(st.sampled_from(["step", "set_state"]), label="method")
    argument = data.draw(st.one_of(values(plausible_states), st.integers(0, 2**64 - 1)),
                         label="argument")
    try:
        getattr(engine, method)(argument)
    except DOCUMENTED:
        assert snapshot(engine) == before
    else:
        # An accepted call leaves a consistent engine whose actions work.
        player, board, done = engine.get_state()
        assert done is (engine.legal_actions() == [])
        if not done:
            engine.step(engine.legal_actions()[0])


def test_calls_do_not_leak():
    engine = CheckersEngine()
    rng = random.Random(3)

    def one_game():
        engine.reset()
        for _ in range(300):
            actions = engine.legal_actions()
            if engine.step(rng.choice(actions))[2]:
                break
        engine.get_state()
        engine.set_state((1, cells((2, 2, 1), (3, 3, 3))))
        for bad in ((0, []), (0, [[5]]), [0, []]):
            with contextlib.suppress(DOCUMENTED):
                engine.set_state(bad)
        with contextlib.suppress(EngineFault):
            engine.step(0)

    assert grown_bytes(one_game, repeat=300) < 20_000
