"""ChessEngine through Python: the position dictionaries, move lists and
texts, transitions, verdicts, every documented error, and random play judged
by an independent statement of the standard rules (chess_rules.py)."""

import copy
import random

import pytest
from hypothesis import given, settings, strategies as st

import chess_rules
from junk import EngineFault, grown_bytes, run_junk_calls, run_junk_construction
from tavlix import ChessEngine

INVALID_COLOR = "Invalid Color. Must be 'WHITE' or 'BLACK'\n"
BOTH_KINGS = "Both Kings are in check: this position is impossible"
KEYS = [
    "white_king_castle_is_possible",
    "white_queen_castle_is_possible",
    "black_king_castle_is_possible",
    "black_queen_castle_is_possible",
    "white_king_is_checked",
    "black_king_is_checked",
    "board",
    "current_player",
]
START_BOARD = [
    [-3, -5, -4, -2, -1, -4, -5, -3],
    [-6] * 8,
    [0] * 8,
    [0] * 8,
    [0] * 8,
    [0] * 8,
    [6] * 8,
    [3, 5, 4, 2, 1, 4, 5, 3],
]
START_MOVES = [
    "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3", "d2d4", "e2e3", "e2e4",
    "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3",
]


def position(board=None, player="WHITE", rights=True, **extra):
    state = {
        "board": copy.deepcopy(START_BOARD if board is None else board),
        "current_player": player,
        "white_king_castle_is_possible": rights,
        "white_queen_castle_is_possible": rights,
        "black_king_castle_is_possible": rights,
        "black_queen_castle_is_possible": rights,
    }
    state.update(extra)
    return state


def board_of(*pieces):
    board = [[0] * 8 for _ in range(8)]
    for row, column, piece in pieces:
        board[row][column] = piece
    return board


@pytest.fixture
def engine():
    return ChessEngine()


# ------------------------------------------------------------ move lists


def test_start_position_lists_the_twenty_moves_in_order(engine):
    assert engine.get_possible_moves(position(), "WHITE") == START_MOVES
    assert engine.get_possible_moves(position(), "WHITE", False) == START_MOVES
    assert engine.get_possible_moves(state_py=position(), _player="WHITE") == START_MOVES


def test_attack_mode_lists_covered_squares_without_castlings(engine):
    home = position(board_of((7, 0, 3), (7, 4, 1), (7, 7, 3), (0, 4, -1)))
    assert engine.get_possible_moves(home, "WHITE") [-2:] == [
        "CASTLE_QUEEN_SIDE_WHITE", "CASTLE_KING_SIDE_WHITE"]
    attack = engine.get_possible_moves(position(), "WHITE", attack=True)
    assert len(attack) == 38
    assert not [text for text in attack if text.startswith("CASTLE")]
    assert engine.get_possible_moves(home, "WHITE", True).count("a1b1") == 1


def test_castle_moves_queen_side_first_and_only_where_allowed(engine):
    black = position(board_of((0, 0, -3), (0, 4, -1), (0, 7, -3), (7, 4, 1)))
    assert engine.get_castle_moves(black, "BLACK") == [
        "CASTLE_QUEEN_SIDE_BLACK", "CASTLE_KING_SIDE_BLACK"]
    assert engine.get_castle_moves(black, "WHITE") == []
    assert engine.get_castle_moves(position(), "WHITE") == []


# ------------------------------------------------------------ dictionaries


def test_next_state_plays_and_hands_over_the_move(engine):
    after = engine.next_state(position(), "WHITE", "e2e4")
    assert list(after) == KEYS
    assert after["board"][4][4] == 6 and after["board"][6][4] == 0
    assert after["current_player"] == "BLACK"
    assert after["white_king_is_checked"] is False and after["black_king_is_checked"] is False
    # The side to move comes from the argument, not from the dictionary.
    assert engine.next_state(position(player="WHITE"), "BLACK", "e7e5")["current_player"] == "WHITE"


def test_update_state_round_trips_and_refreshes_check_flags(engine):
    checked = position(board_of((7, 4, 1), (0, 4, -1), (3, 4, -3)), player="BLACK",
                       white_king_is_checked=False, black_king_is_checked=True)
    given_dict = copy.deepcopy(checked)
    out = engine.update_state(checked)
    assert checked == given_dict  # the input is not changed
    assert list(out) == KEYS
    assert out["board"] == checked["board"] and out["current_player"] == "BLACK"
    assert out["white_king_is_checked"] is True and out["black_king_is_checked"] is False
    assert all(out[key] is True for key in KEYS[:4])


def test_castle_rights_need_the_king_on_the_board(engine):
    no_white_king = position(board_of((7, 0, 3), (7, 7, 3), (0, 4, -1)))
    out = engine.update_state(no_white_king)
    assert out["white_king_castle_is_possible"] is False
    assert out["white_queen_castle_is_possible"] is False
    assert out["black_king_castle_is_possible"] is True


def test_tuples_serve_as_board_and_other_keys_are_ignored(engine):
    state = position(tuple(tuple(row) for row in START_BOARD), extra_key=[1, 2])
    assert engine.get_possible_moves(state, "WHITE") == START_MOVES


def test_ids_outside_the_table_fault_only_when_looked_up(engine):
    odd = position(board_of((7, 4, 1), (0, 4, -1), (4, 4, 7)))
    for call in (lambda: engine.get_possible_moves(odd, "BLACK"),
                 lambda: engine.next_state(odd, "WHITE", "e1e2"),
                 lambda: engine.get_castle_moves(odd, "WHITE"),
                 lambda: engine.update_state(odd),
                 lambda: engine.is_game_over([], odd, "WHITE")):
        with pytest.raises(EngineFault, match="missing value"):
            call()
    # A history entry is compared, never generated from.
    assert engine.is_game_over([odd], position(), "WHITE") == 0


BAD_DICTS = [
    pytest.param({}, EngineFault, "missing value", id="nothing-board-first"),
    pytest.param({"current_player": "WHITE"}, EngineFault, '"board"', id="no-board"),
    pytest.param(position(board=START_BOARD + [[0] * 8]), ValueError,
                 r"^expected a sequence of length 8 \(got 9\)$", id="nine-rows"),
    pytest.param(position(board=START_BOARD[:7]), ValueError,
                 r"^expected a sequence of length 8 \(got 7\)$", id="seven-rows"),
    pytest.param(position(board=[row[:7] for row in START_BOARD]), ValueError,
                 r"^expected a sequence of length 8 \(got 7\)$", id="short-row"),
    pytest.param(position(board=None) | {"board": None}, TypeError,
                 r"^'NoneType' object cannot be converted to 'Sequence'$", id="board-none"),
    pytest.param(position(board=[[0.5] * 8] * 8), TypeError, "float", id="float-id"),
    pytest.param(position(board=[[2**64] * 8] * 8), OverflowError, "too large", id="huge-id"),
    pytest.param(position(board=[5] * 8), TypeError, "Sequence", id="row-not-sequence"),
    pytest.param({"board": START_BOARD}, EngineFault, '"current_player"', id="no-player"),
    pytest.param(position(player=1), TypeError,
                 r"^'int' object cannot be converted to 'PyString'$", id="player-int"),
    pytest.param(position(white_king_castle_is_possible=1), TypeError,
                 r"^'int' object cannot be converted to 'PyBool'$", id="right-int"),
    pytest.param(position(black_queen_castle_is_possible=None), TypeError,
                 r"^'NoneType' object cannot be converted to 'PyBool'$", id="right-none"),
    pytest.param({k: v for k, v in position().items() if k != "black_king_castle_is_possible"},
                 EngineFault, '"black_king_castle_is_possible"', id="no-right"),
]


@pytest.mark.parametrize("state, error, message", BAD_DICTS)
def test_bad_position_dicts_raise_without_prefix(engine, state, error, message):
    calls = [
        lambda: engine.next_state(state, "WHITE", "e2e4"),
        lambda: engine.get_possible_moves(state, "WHITE"),
        lambda: engine.get_castle_moves(state, "WHITE"),
        lambda: engine.update_state(state),
        lambda: engine.is_game_over([], state, "WHITE"),
        lambda: engine.is_game_over([state], position(), "WHITE"),
    ]
    for call in calls:
        with pytest.raises(error, match=message) as caught:
            call()
        assert type(caught.value) is error
        assert not str(caught.value).startswith("argument")


ARGUMENT_ERRORS = [
    pytest.param(lambda e: e.update_state([]), TypeError,
                 "argument 'state_py': 'list' object cannot be converted to 'PyDict'", id="dict"),
    pytest.param(lambda e: e.get_possible_moves(position(), "WHITE", 1), TypeError,
                 "argument 'attack': 'int' object cannot be converted to 'PyBool'", id="attack"),
    pytest.param(lambda e: e.get_possible_moves(position(), "WHITE", None), TypeError,
                 "argument 'attack': 'NoneType' object cannot be converted to 'PyBool'",
                 id="attack-none"),
    pytest.param(lambda e: e.get_castle_moves(position(), b"WHITE"), TypeError,
                 "argument '_player': 'bytes' object cannot be converted to 'PyString'",
                 id="player"),
    pytest.param(lambda e: e.next_state(position(), "WHITE", 4), TypeError,
                 "argument '_move': 'int' object cannot be converted to 'PyString'", id="move"),
    pytest.param(lambda e: e.is_game_over(5, position(), "WHITE"), TypeError,
                 "argument 'states_py': 'int' object cannot be converted to 'Sequence'",
                 id="history"),
    pytest.param(lambda e: e.is_game_over([position(), 3], position(), "WHITE"), TypeError,
                 "argument 'states_py': 'int' object cannot be converted to 'PyDict'",
                 id="history-item"),
    pytest.param(lambda e: e.get_possible_moves(position()), TypeError,
                 "ChessEngine.get_possible_moves() missing 1 required positional argument: "
                 "'_player'", id="missing"),
    pytest.param(lambda e: e.get_possible_moves(position(), "WHITE", True, 1), TypeError,
                 "ChessEngine.get_possible_moves() takes from 2 to 3 positional arguments but 4 "
                 "were given", id="surplus"),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(engine, call, error, message):
    with pytest.raises(error) as caught:
        call(engine)
    assert str(caught.value) == message


# ------------------------------------------------------------ colour texts


@pytest.mark.parametrize("text", ["white", "", "WHITE ", "BLÄCK", "\x00WHITE"])
def test_other_colour_texts_print_and_mean_white(engine, capfd, text):
    assert engine.get_possible_moves(position(), text) == START_MOVES
    assert capfd.readouterr().out == INVALID_COLOR
    # Each text read prints once: the dictionary's and the argument.
    engine.get_castle_moves(position(player=text), text)
    assert capfd.readouterr().out == INVALID_COLOR * 2
    engine.get_possible_moves(position(), "WHITE")
    assert capfd.readouterr().out == ""


# ------------------------------------------------------------ move texts


@pytest.mark.parametrize("text, message", [
    ("e9e4", "index out of bounds: the len is 8 but the index is 18446744073709551615"),
    ("e0e4", "index out of bounds: the len is 8 but the index is 8"),
    ("e4e5", "Bad move - piece is empty !!!"),
])
def test_impossible_moves_fault_with_their_message(engine, text, message):
    with pytest.raises(EngineFault) as caught:
        engine.next_state(position(), "WHITE", text)
    assert str(caught.value) == message


@pytest.mark.parametrize("text, part", [
    ("", "out of bounds"), ("e", "out of bounds"), ("e2", "out of bounds"),
    ("e2e", "out of bounds"), ("i2i4", "file letter"), ("ee2e4", "rank is not a number"),
    ("é2e4", "char boundary"), ("e2é4", "char boundary"), ("e2e\u20ac", "char boundary"),
    ("castle_king_side_white", "rank is not a number"), ("x" * 10_000_000, "rank is not"),
])
def test_unreadable_move_texts_fault(engine, text, part):
    with pytest.raises(EngineFault, match=part):
        engine.next_state(position(), "WHITE", text)


def test_move_texts_read_four_bytes_and_castlings_are_played_unchecked(engine):
    promoted = engine.next_state(position(board_of((1, 0, 6), (7, 4, 1), (0, 7, -1))), "WHITE",
                                 "a7a8q-ignored")
    assert promoted["board"][0][0] == 2
    castled = engine.next_state(position(), "WHITE", "CASTLE_KING_SIDE_WHITE")
    assert castled["board"][7][4:] == [0, 3, 1, 0]
    assert castled["white_king_castle_is_possible"] is False
    assert castled["current_player"] == "BLACK"


def test_a_move_leaving_both_kings_checked_prints_and_raises(engine, capfd):
    # The white rook leaves the e-file: the black rook checks White, and the
    # rook now on a8 checks the black king.
    board = board_of((7, 4, 1), (5, 4, 3), (2, 4, -3), (0, 3, -1), (5, 0, 0))
    state = position(board, rights=False)
    with pytest.raises(Exception) as caught:
        engine.next_state(state, "WHITE", "e3d3")
    assert type(caught.value) is Exception
    assert str(caught.value) == BOTH_KINGS
    assert capfd.readouterr().out == BOTH_KINGS + "\n"
    # Leaving only one's own king checked is returned normally.
    alone = engine.next_state(position(board_of((7, 4, 1), (5, 4, 3), (2, 4, -3), (0, 0, -1)),
                                       rights=False), "WHITE", "e3f3")
    assert alone["white_king_is_checked"] is True


# ------------------------------------------------------------ verdicts


def fools_mate_board():
    board = copy.deepcopy(START_BOARD)
    for (fr, fc), (tr, tc) in [((6, 5), (5, 5)), ((1, 4), (3, 4)), ((6, 6), (4, 6)),
                               ((0, 3), (4, 7))]:
        board[tr][tc], board[fr][fc] = board[fr][fc], 0
    return board


@pytest.mark.parametrize("board, player, code", [
    pytest.param(START_BOARD, "WHITE", 0, id="start"),
    pytest.param(fools_mate_board(), "WHITE", 1, id="checkmate"),
    pytest.param(fools_mate_board(), "BLACK", 0, id="mate-other-side"),
    pytest.param(board_of((0, 0, -1), (2, 1, 2), (7, 7, 1)), "BLACK", 2, id="stalemate"),
    pytest.param(board_of((0, 0, -1), (7, 7, 1)), "WHITE", 4, id="kings-alone"),
    pytest.param(board_of((0, 0, -1), (7, 7, 1), (7, 2, 4), (0, 5, -4)), "WHITE", 4,
                 id="bishops-same-colour"),
    pytest.param(board_of((0, 0, -1), (7, 7, 1), (7, 2, 4), (0, 2, -4)), "WHITE", 0,
                 id="bishops-both-colours"),
    pytest.param(board_of((0, 0, -1), (7, 7, 1), (4, 4, 5), (4, 5, 5)), "WHITE", 0,
                 id="two-knights"),
])
def test_is_game_over_codes(engine, board, player, code):
    assert engine.is_game_over([], position(board, player=player), player) == code


def test_repetition_counts_the_history_as_given(engine):
    p = position()
    q = engine.next_state(p, "WHITE", "g1f3")
    assert engine.is_game_over([p, q, p, q, p], q, "BLACK") == 3
    assert engine.is_game_over((p, p), p, "WHITE") == 0
    assert engine.is_game_over([p, p, position(player="BLACK")], p, "WHITE") == 0
    stalemate = position(board_of((0, 0, -1), (2, 1, 2), (7, 7, 1)), player="BLACK")
    assert engine.is_game_over([stalemate] * 3, stalemate, "BLACK") == 2


def test_is_game_over_reads_history_after_the_position(engine):
    # The position's error comes first; then the first bad history entry.
    with pytest.raises(EngineFault, match='"board"'):
        engine.is_game_over([{"current_player": 1}], {}, "WHITE")
    with pytest.raises(TypeError, match="PyString"):
        engine.is_game_over([position(), position(player=1), {}], position(), "WHITE")


# ------------------------------------------------------------ random play


def reference_move(text):
    """The engine's castling names as the king's step."""
    return {
        "CASTLE_KING_SIDE_WHITE": "e1g1", "CASTLE_QUEEN_SIDE_WHITE": "e1c1",
        "CASTLE_KING_SIDE_BLACK": "e8g8", "CASTLE_QUEEN_SIDE_BLACK": "e8c8",
    }.get(text, text)


def apply_reference(ref, text):
    frm = (8 - int(text[1]), "abcdefgh".index(text[0]))
    to = (8 - int(text[3]), "abcdefgh".index(text[2]))
    castle = abs(ref.board[frm[0]][frm[1]]) == chess_rules.KING and abs(to[1] - frm[1]) == 2
    en_passant = (abs(ref.board[frm[0]][frm[1]]) == chess_rules.PAWN and frm[1] != to[1]
                  and ref.board[to[0]][to[1]] == 0)
    return ref.after(frm, to, "q", en_passant, castle)


def test_random_play_agrees_with_the_standard_rules(engine):
    """Wherever no en passant capture and no promotion is possible, the legal
    moves and the mate and stalemate verdicts are those of standard chess."""
    rng = random.Random(20240611)
    compared = verdicts = 0
    for _ in range(40):
        state = position()
        ref = chess_rules.Position(START_BOARD, True, dict(K=True, Q=True, k=True, q=True))
        for _ in range(150):
            player = state["current_player"]
            moves = engine.get_possible_moves(state, player)
            legal = ref.legal()
            kinds = {kind for _, kind in legal}
            if "en passant" not in kinds and "promotion" not in kinds:
                assert sorted(map(reference_move, moves)) == sorted(t for t, _ in legal), state
                assert len(set(moves)) == len(moves)
                code = engine.is_game_over([], state, player)
                in_check = chess_rules.in_check(ref.board, ref.white)
                assert (code == 1) == (not legal and in_check)
                assert (code == 2) == (not legal and not in_check)
                compared += 1
                verdicts += code in (1, 2)
            if not moves:
                break
            move = rng.choice(moves)
            ref = apply_reference(ref, reference_move(move))
            state = engine.next_state(state, player, move)
            assert state["board"] == ref.board
    assert compared > 3000


# ------------------------------------------------------------ junk

METHODS = {
    "next_state": ("state_py", "_player", "_move"),
    "get_possible_moves": ("state_py", "_player", "attack"),
    "get_castle_moves": ("state_py", "_player"),
    "update_state": ("state_py",),
    "is_game_over": ("states_py", "state_py", "_player"),
}


class Engine:
    """ChessEngine whose next_state turns the one documented plain
    Exception (both kings in check) into a documented EngineFault stand-in,
    so that the harness lets exactly that case through."""

    def __init__(self):
        self._engine = ChessEngine()

    def __getattr__(self, name):
        method = getattr(self._engine, name)
        if name != "next_state":
            return method

        def next_state(*args, **kwargs):
            try:
                return method(*args, **kwargs)
            except Exception as error:
                if type(error) is Exception and str(error) == BOTH_KINGS:
                    raise ValueError(BOTH_KINGS) from error
                raise
        return next_state


ids = st.sampled_from([0, 0, 0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, True, 2**63])
rows = st.lists(ids, min_size=7, max_size=9)
plausible = st.fixed_dictionaries({
    "board": st.one_of(st.lists(rows, min_size=7, max_size=9), st.just(START_BOARD)),
    "current_player": st.sampled_from(["WHITE", "BLACK", "white", "", "é"]),
    "white_king_castle_is_possible": st.sampled_from([True, False, 1, None]),
    "white_queen_castle_is_possible": st.booleans(),
    "black_king_castle_is_possible": st.booleans(),
    "black_queen_castle_is_possible": st.booleans(),
})
extra = st.one_of(plausible, st.lists(plausible, max_size=3),
                  st.sampled_from(["e9e4", "a1a8", "e1g1", "e2", "CASTLE_QUEEN_SIDE_BLACK"]))


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_junk_reaches_every_method_and_only_documented_errors_come_out(data):
    run_junk_calls(data, Engine, METHODS, extra=extra)


@settings(max_examples=30, deadline=None)
@given(st.data())
def test_junk_construction_is_ignored(data):
    made = run_junk_construction(data, ChessEngine, ())
    assert made.get_castle_moves(position(), "WHITE") == []


def test_calls_leak_nothing(engine):
    history = [position()] * 20
    def calls():
        engine.get_possible_moves(position(), "WHITE")
        engine.update_state(position())
        engine.next_state(position(), "WHITE", "e2e4")
        engine.is_game_over(history, position(), "WHITE")
        for bad in ({}, position(player=1), position(board=[[0] * 8] * 9)):
            try:
                engine.update_state(bad)
            except (EngineFault, TypeError, ValueError):
                pass
    # A single object kept per call would pass 100 kB here; what stays is
    # the interpreter settling.
    assert grown_bytes(calls, repeat=3000) < 30_000
