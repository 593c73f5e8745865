"""TictactoeEngine: rules, rewards, state exchange, printer and expert."""

import collections
import os
import subprocess
import sys

import pytest
from hypothesis import given, settings, strategies as st

from junk import EngineFault, run_junk_calls
from tavlix import TictactoeEngine

EMPTY = [[0, 0, 0], [0, 0, 0], [0, 0, 0]]


def play(actions, engine=None):
    engine = engine or TictactoeEngine()
    results = [engine.step(action) for action in actions]
    return engine, results


def test_new_engine():
    engine = TictactoeEngine()
    assert engine.to_play() == 1
    assert engine.legal_actions() == list(range(9))
    assert engine.get_state() == (0, 1, EMPTY, 2, False)


def test_reset_makes_cross_move_first_and_keeps_done():
    engine, results = play([0, 3, 1, 4, 2])
    assert results[-1][1:] == (1.0, True)
    assert engine.reset() == [EMPTY, EMPTY]
    assert engine.to_play() == 0
    assert engine.get_state() == (0, 0, EMPTY, 2, True)
    assert engine.step(4)[2] is False


def test_top_row_decides_for_the_next_player():
    engine, results = play([0, 3, 1, 4, 2])
    assert [r[1:] for r in results] == [(0.0, False)] * 4 + [(1.0, True)]
    assert engine.get_state() == (5, 0, [[1, 1, 1], [-1, -1, 0], [0, 0, 0]], 0, True)


def test_full_board_without_line_is_a_draw():
    engine, results = play([0, 1, 2, 4, 3, 5, 7, 6, 8])
    assert [r[1:] for r in results[:-1]] == [(0.0, False)] * 8
    assert results[-1][1:] == (0.5, True)
    assert engine.get_state()[3] == 2


def test_play_continues_after_a_decided_game():
    engine, _ = play([0, 3, 1, 4, 2])
    observation, reward, done = engine.step(8)
    assert (reward, done) == (1.0, True)
    # The completed line is seen again, so the decision moves to the next player.
    assert engine.get_state()[3] == 1


def test_observation_planes_show_each_public_player():
    engine = TictactoeEngine()
    observation, _, _ = engine.step(4)  # Nought, public player 1
    observation, _, _ = engine.step(0)  # Cross, public player 0
    assert observation[0][0] == [1, 0, 0]
    assert observation[1][1] == [0, 1, 0]
    assert sum(map(sum, observation[0])) == sum(map(sum, observation[1])) == 1


@pytest.mark.parametrize("first, message", [
    (4, "assertion failed: `(left == right)`\n  left: `Nought`,\n right: `Nil`"),
])
def test_occupied_cell_faults_and_changes_nothing(first, message):
    engine, _ = play([first])
    before = engine.get_state()
    with pytest.raises(EngineFault) as caught:
        engine.step(first)
    assert str(caught.value) == message
    assert engine.get_state() == before
    engine.step(0)
    with pytest.raises(EngineFault, match="left: `Cross`"):
        engine.step(0)


@pytest.mark.parametrize("action, index", [(9, 3), (11, 3), (12, 4), (2**64 - 1, 6148914691236517205)])
def test_action_beyond_the_board_faults_with_the_row(action, index):
    engine = TictactoeEngine()
    with pytest.raises(EngineFault) as caught:
        engine.step(action)
    assert str(caught.value) == f"index out of bounds: the len is 3 but the index is {index}"
    assert engine.get_state() == (0, 1, EMPTY, 2, False)


def test_line_with_four_marks_is_seen_only_from_the_fifth():
    engine = TictactoeEngine()
    engine.set_state((1, [[1, 1, 0], [-1, 0, 0]]))  # three marks
    assert engine.step(2)[1:] == (0.0, False)  # line complete with the fourth mark
    assert engine.step(8)[1:] == (1.0, True)  # the fifth mark sees it


SET_STATES = [
    ((0, [[1, -1, 5]]), (3, 0, [[1, -1, 0], [0, 0, 0], [0, 0, 0]], 2, False)),
    ((7, []), (0, 1, EMPTY, 2, False)),
    ((1, [[0, 0, 0], [0, 0, 0], [0, 0, 0], []]), (0, 1, EMPTY, 2, False)),
    ((0, [[], [], [-1]]), (1, 0, [[0, 0, 0], [0, 0, 0], [-1, 0, 0]], 2, False)),
]


@pytest.mark.parametrize("state, expected", SET_STATES, ids=repr)
def test_set_state_loads_a_position(state, expected):
    engine, _ = play([0, 3, 1, 4, 2])
    observation = engine.set_state(state)
    assert engine.get_state() == expected
    board = expected[2]
    assert observation == [[[int(v == -1) for v in row] for row in board],
                           [[int(v == 1) for v in row] for row in board]]


@pytest.mark.parametrize("rows, index", [
    ([[0, 0, 0], [0, 0, 0], [0, 0, 0], [1]], 3),
    ([[], [], [], [], [0]], 4),
    ([[1, 0, 0, 0]], 3),
    ([[1, 1, 1, 1, 1], [1]], 3),
    ([[], [], [], [], [], [1, 1]], 5),
])
def test_set_state_refuses_cells_beyond_the_board(rows, index):
    engine, _ = play([4])
    with pytest.raises(EngineFault) as caught:
        engine.set_state((0, rows))
    assert str(caught.value) == f"index out of bounds: the len is 3 but the index is {index}"
    # The count and the player have already changed; the board has not.
    count, player, board, decided, done = engine.get_state()
    assert (player, board, done) == (0, [[0, 0, 0], [0, 1, 0], [0, 0, 0]], False)
    assert count == sum(v != 0 for row in rows for v in row)


# Shapes far beyond the board, each a small object: refused with the same
# fault as a small one, at once and without memory to match their size.
ABSURD = r"""
import resource, sys, tavlix
rows = eval(sys.argv[1])
engine = tavlix.TictactoeEngine()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    engine.set_state((0, rows))
except BaseException as fault:
    print(type(fault).__name__, fault, sep=";")
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grown // 1024, engine.get_state()[2] == [[0] * 3] * 3, sep=";")
"""


@pytest.mark.parametrize("rows, index", [
    ("[[0] * 65536] * 4096", 3),
    ("[[1, 1, 1], [], [], [5] * 1000000]", 3),
    ("[[1] * 4] * 1000000", 3),
    ("[[]] * 300000 + [[1]]", 300000),
])
def test_set_state_refuses_absurd_shapes_without_reading_them_whole(rows, index):
    result = subprocess.run([sys.executable, "-c", ABSURD, rows], capture_output=True, text=True,
                            timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    lines = result.stdout.split("\n")
    assert lines[0] == f"EngineFault;index out of bounds: the len is 3 but the index is {index}"
    grown_mib, board_kept = lines[1].split(";")
    assert int(grown_mib) < 64
    assert board_kept == "True"


def test_print_draws_three_rows(capfd):
    engine, _ = play([0, 4, 8])
    engine.print()
    assert capfd.readouterr().out == "O | . | .\n. | X | .\n. | . | O\n"


EXPERT = [
    ("empty board takes the centre", [], 4),
    ("own win beats the block", [(1, 0), (-1, 3), (1, 1), (-1, 4)], 2),
    ("blocks the opponent", [(1, 4), (-1, 3), (1, 8), (-1, 6)], 0),
    ("column 0 before row 1", [(1, 0), (-1, 2), (1, 6), (-1, 8), (1, 4), (-1, 7)], 3),
    ("anti-diagonal at position 2", [(1, 2), (-1, 0), (1, 4), (-1, 1)], 6),
    ("two own marks with an opposing third give nothing", [(1, 0), (1, 1), (-1, 2)], 4),
]


def board_with(marks):
    rows = [[0] * 3 for _ in range(3)]
    for value, cell in marks:
        rows[cell // 3][cell % 3] = value
    return rows


@pytest.mark.parametrize("name, marks, answer", EXPERT, ids=[case[0] for case in EXPERT])
def test_expert_rules(name, marks, answer):
    engine = TictactoeEngine()
    engine.set_state((1, board_with(marks)))  # Nought (1) to move
    assert engine.expert_action() == answer


def test_expert_random_choice_is_uniform_over_free_cells():
    engine = TictactoeEngine()
    # Centre taken, no two-in-a-line for anyone.
    engine.set_state((1, board_with([(1, 4), (-1, 0)])))
    counts = collections.Counter(engine.expert_action() for _ in range(7000))
    assert set(counts) == {1, 2, 3, 5, 6, 7, 8}
    assert min(counts.values()) > 800  # 1000 expected each


def test_expert_on_a_full_board_cannot_sample():
    engine, _ = play([0, 1, 2, 4, 3, 5, 7, 6, 8])
    with pytest.raises(EngineFault) as caught:
        engine.expert_action()
    assert str(caught.value) == "cannot sample empty range"


METHODS = {
    "legal_actions": (), "step": ("action",), "get_state": (), "set_state": ("state",),
    "to_play": (), "reset": (), "expert_action": (), "print": (),
}
PLAUSIBLE = st.tuples(st.integers(-1, 300),
                      st.lists(st.lists(st.integers(-2, 2), max_size=4), max_size=5))


@settings(max_examples=400, deadline=None)
@given(data=st.data())
def test_junk_gets_only_documented_errors(data):
    run_junk_calls(data, TictactoeEngine, METHODS, extra=PLAUSIBLE)
