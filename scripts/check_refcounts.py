"""Reference-count check of every method of every engine, under the debug
interpreter (python3.11d), against a build of the module that keeps its
total reference count.

Why a build of its own: the module is built against the stable ABI of
CPython 3.8, whose reference-count macros change an object's count in place
and never touch the debug interpreter's running total. Loaded as it is
into a debug interpreter, every reference the module takes or gives back is
missing from sys.gettotalrefcount(), so the totals drift by numbers that
mean nothing (about -13 per get_state call of a tic-tac-toe engine). Built
with Py_REF_DEBUG, as the debug headers build it (Debian's python3.11d
headers share the release pyconfig.h, so the build passes the macro
itself; see the `refdebug` preset), the module's macros keep the total
too, and a total that stays put over thousands of calls shows that no call,
successful or failed, leaks or over-releases a reference.

    cmake --preset refdebug && cmake --build --preset refdebug
    PYTHONPATH=build/refdebug/src/binding python3.11d scripts/check_refcounts.py
"""

import os
import sys

import tavlix

REPEAT = 2000


def engine_fault_class():
    try:
        tavlix.TictactoeEngine().step(99)
    except BaseException as fault:
        return type(fault)
    raise AssertionError("step(99) did not fault")


EngineFault = engine_fault_class()
EXPECTED = (TypeError, ValueError, OverflowError, RuntimeError, EngineFault, Exception)

START_BOARD = [
    [-3, -5, -4, -2, -1, -4, -5, -3], [-6] * 8, [0] * 8, [0] * 8,
    [0] * 8, [0] * 8, [6] * 8, [3, 5, 4, 2, 1, 4, 5, 3],
]


def position(**changes):
    state = {
        "board": [list(row) for row in START_BOARD],
        "current_player": "WHITE",
        "white_king_castle_is_possible": True,
        "white_queen_castle_is_possible": True,
        "black_king_castle_is_possible": True,
        "black_queen_castle_is_possible": True,
    }
    state.update(changes)
    return state


def calls():
    """(name, call) for every method, on its main path and its errors."""
    gato = tavlix.TictactoeEngine()
    blackjack = tavlix.BlackjackEngine(2)
    poker = tavlix.PokerEngine(3, True)
    chess = tavlix.ChessEngine()
    checkers = tavlix.CheckersEngine()
    start = position()
    missing = position()
    del missing["board"]
    yield from [
        ("TictactoeEngine()", tavlix.TictactoeEngine),
        ("TictactoeEngine.legal_actions", gato.legal_actions),
        ("TictactoeEngine.step", lambda: (gato.reset(), gato.step(4), gato.step(action=0))),
        ("TictactoeEngine.step fault", lambda: gato.step(4) and gato.step(4)),
        ("TictactoeEngine.step junk", lambda: gato.step("x")),
        ("TictactoeEngine.step keyword", lambda: gato.step(**{"action\x00": 1})),
        ("TictactoeEngine.get_state", gato.get_state),
        ("TictactoeEngine.set_state", lambda: gato.set_state((0, [[1, -1, 0], [0, 1]]))),
        ("TictactoeEngine.set_state fault", lambda: gato.set_state((0, [[0] * 9] * 100))),
        ("TictactoeEngine.set_state junk", lambda: gato.set_state((0, [[1, "x"]]))),
        ("TictactoeEngine.to_play", gato.to_play),
        ("TictactoeEngine.expert_action", lambda: (gato.reset(), gato.expert_action())),
        ("TictactoeEngine.print", gato.print),
        ("BlackjackEngine()", lambda: tavlix.BlackjackEngine(3)),
        ("BlackjackEngine() junk", lambda: tavlix.BlackjackEngine("x")),
        ("BlackjackEngine.reset", blackjack.reset),
        ("BlackjackEngine.legal_actions", blackjack.legal_actions),
        ("BlackjackEngine.step", lambda: blackjack.step(blackjack.legal_actions()[0])),
        ("BlackjackEngine.step fault", lambda: blackjack.step(99)),
        ("BlackjackEngine.get_state", blackjack.get_state),
        ("BlackjackEngine.get_total_players", blackjack.get_total_players),
        ("BlackjackEngine.to_play", blackjack.to_play),
        ("PokerEngine()", lambda: tavlix.PokerEngine(2, False)),
        ("PokerEngine.reset", poker.reset),
        ("PokerEngine.legal_actions", poker.legal_actions),
        ("PokerEngine.step", lambda: poker.step(poker.legal_actions()[0])),
        ("PokerEngine.step fault", lambda: poker.step(99)),
        ("PokerEngine.get_state_a", poker.get_state_a),
        ("PokerEngine.get_state_b", poker.get_state_b),
        ("PokerEngine.get_total_players", poker.get_total_players),
        ("PokerEngine.to_play", poker.to_play),
        ("ChessEngine()", tavlix.ChessEngine),
        ("ChessEngine.next_state", lambda: chess.next_state(start, "WHITE", "e2e4")),
        ("ChessEngine.next_state fault", lambda: chess.next_state(start, "WHITE", "zz")),
        ("ChessEngine.get_possible_moves", lambda: chess.get_possible_moves(start, "BLACK")),
        ("ChessEngine.get_possible_moves attack",
         lambda: chess.get_possible_moves(start, "WHITE", True)),
        ("ChessEngine.get_castle_moves", lambda: chess.get_castle_moves(start, "WHITE")),
        ("ChessEngine.update_state", lambda: chess.update_state(start)),
        ("ChessEngine.update_state missing key", lambda: chess.update_state(missing)),
        ("ChessEngine.is_game_over", lambda: chess.is_game_over([start] * 3, start, "WHITE")),
        ("ChessEngine.is_game_over junk", lambda: chess.is_game_over([start, 1], start, "x")),
        ("CheckersEngine()", tavlix.CheckersEngine),
        ("CheckersEngine.reset", checkers.reset),
        ("CheckersEngine.legal_actions", checkers.legal_actions),
        ("CheckersEngine.step", lambda: checkers.step(checkers.legal_actions()[0])),
        ("CheckersEngine.step fault", lambda: checkers.step(1023)),
        ("CheckersEngine.get_state", checkers.get_state),
        ("CheckersEngine.set_state", lambda: checkers.set_state(checkers.get_state()[:2])),
        ("CheckersEngine.set_state junk", lambda: checkers.set_state((0, [[9]]))),
        ("CheckersEngine.to_play", checkers.to_play),
        ("CheckersEngine.print", checkers.print),
    ]


def quietly(call):
    try:
        call()
    except EXPECTED:
        pass


def drift(call):
    """Mean change of the total reference count per call, once settled."""
    for _ in range(10):
        quietly(call)
    before = sys.gettotalrefcount()
    for _ in range(REPEAT):
        quietly(call)
    return (sys.gettotalrefcount() - before) / REPEAT


def main():
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("run this under a debug interpreter, such as python3.11d")
    # The engines print boards and diagnostics; only this report matters.
    report = os.fdopen(os.dup(1), "w")
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    failed = []
    for name, call in calls():
        change = drift(call)
        # A call that kept or dropped one reference would show as +-1.
        if abs(change) > 0.05:
            failed.append(f"{name}: {change:+.3f} references per call")
    checked = len(list(calls()))
    if failed:
        print("reference counts drift:", *failed, sep="\n  ", file=report)
        sys.exit(1)
    print(f"reference counts steady over {REPEAT} calls each of {checked} calls", file=report)


if __name__ == "__main__":
    main()
