"""CheckersEngine against an independent statement of English draughts for
men and non-flying kings, over many positions from random play.

The reference below keeps its own board, applies every move itself and
derives the legal moves from the rules, not from the engine's lists: simple
steps diagonally forward (men) or in any direction (kings), compulsory
captures over an adjacent opposing piece onto the empty square behind. The
engine names a capture by its first jump and passes the turn after it.
"""

import random

import pytest

from junk import EngineFault
from tavlix import CheckersEngine

SIZE = 8
MAN1, KING1, MAN2, KING2 = 1, 2, 3, 4
OWNER = {MAN1: 0, KING1: 0, MAN2: 1, KING2: 1}
KINGS = {KING1, KING2}
STEP_CAP = 3000


class Reference:
    """A draughts position: cells[row][column] in the engine's state codes,
    row 0 at index 0, and the index of the player to move. Player 0 (red)
    advances towards higher rows, player 1 (black) towards row 0."""

    def __init__(self):
        self.cells = [[0] * SIZE for _ in range(SIZE)]
        for row in range(SIZE):
            for column in range(row % 2, SIZE, 2):
                if row < 3:
                    self.cells[row][column] = MAN1
                elif row > 4:
                    self.cells[row][column] = MAN2
        self.player = 0

    def directions(self, code):
        """Diagonal directions a piece may go, in the engine's listing order:
        towards row 0 before away from it, towards column 0 first."""
        if code in KINGS:
            return [(-1, -1), (-1, 1), (1, -1), (1, 1)]
        forward = 1 if OWNER[code] == 0 else -1
        return [(forward, -1), (forward, 1)]

    def inside(self, row, column):
        return 0 <= row < SIZE and 0 <= column < SIZE

    def pieces(self):
        for row in range(SIZE):
            for column in range(SIZE):
                code = self.cells[row][column]
                if code and OWNER[code] == self.player:
                    yield row, column, code

    def captures(self):
        """Every first jump (from, landing) of the player to move, in order."""
        found = []
        for row, column, code in self.pieces():
            for dr, dc in self.directions(code):
                over, land = (row + dr, column + dc), (row + 2 * dr, column + 2 * dc)
                if not self.inside(*land) or self.cells[land[0]][land[1]]:
                    continue
                victim = self.cells[over[0]][over[1]]
                if victim and OWNER[victim] != self.player:
                    found.append(((row, column), land))
        return found

    def steps(self):
        found = []
        for row, column, code in self.pieces():
            for dr, dc in self.directions(code):
                to = (row + dr, column + dc)
                if self.inside(*to) and not self.cells[to[0]][to[1]]:
                    found.append(((row, column), to))
        return found

    def moves(self):
        """The legal moves: captures when there are any, else the steps."""
        return self.captures() or self.steps()

    def play(self, move):
        (fr, fc), (tr, tc) = move
        code = self.cells[fr][fc]
        self.cells[fr][fc] = 0
        if abs(tr - fr) == 2:
            self.cells[(fr + tr) // 2][(fc + tc) // 2] = 0
        far_row = SIZE - 1 if OWNER[code] == 0 else 0
        if code not in KINGS and tr == far_row:
            code += 1
        self.cells[tr][tc] = code
        self.player = 1 - self.player

    def state_board(self):
        """The board as get_state lists it: the last row first."""
        return [list(row) for row in reversed(self.cells)]


def square(row, column):
    return 4 * row + column // 2


def action(move):
    (fr, fc), (tr, tc) = move
    return 32 * square(fr, fc) + square(tr, tc)


def expected_actions(reference):
    """The engine lists one capture per capturing piece (its first jump in
    direction order), or every step."""
    captures = reference.captures()
    if not captures:
        return [action(move) for move in reference.steps()]
    first_per_piece = {}
    for move in captures:
        first_per_piece.setdefault(move[0], move)
    return [action(move) for move in first_per_piece.values()]


def clone(engine):
    """A second engine in the same position (set_state takes row 0 first)."""
    player, board, _ = engine.get_state()
    twin = CheckersEngine()
    twin.set_state((player, list(reversed(board))))
    return twin


def check_consistent(observation, state):
    player, board, done = state
    assert player in (0, 1)
    assert len(board) == SIZE and all(len(row) == SIZE for row in board)
    planes = [[[0] * SIZE for _ in range(SIZE)] for _ in range(2)]
    for i, row in enumerate(board):
        for column, code in enumerate(row):
            assert code in (0, MAN1, KING1, MAN2, KING2)
            if code:
                # board lists the last row first: list i is row 7 - i
                assert (SIZE - 1 - i + column) % 2 == 0, "piece on an unused square"
                planes[OWNER[code]][i][column] = 10 if code in (MAN1, MAN2) else 20
    assert observation == planes


def play_game(rng, check_every_capture=False):
    engine, reference = CheckersEngine(), Reference()
    for steps in range(STEP_CAP):
        actions = engine.legal_actions()
        assert actions == expected_actions(reference)
        assert engine.to_play() == reference.player
        moves = reference.moves()
        if not moves:
            assert engine.get_state()[2] is True
            return steps
        if check_every_capture and reference.captures():
            # Every first jump is accepted, also those not listed.
            for move in reference.captures():
                twin = clone(engine)
                twin.step(action(move))
        move = rng.choice(moves)
        observation, reward, done = engine.step(action(move))
        reference.play(move)
        state = engine.get_state()
        assert state[1] == reference.state_board()
        check_consistent(observation, state)
        assert done is state[2] is (not reference.moves())
        assert reward == (1.0 if done else 0.0)
        assert type(reward) is float
        if done:
            with pytest.raises(EngineFault, match="Illegal move"):
                engine.step(action(move))
            assert engine.legal_actions() == []
            return steps + 1
    return STEP_CAP


@pytest.mark.parametrize("seed", range(8))
def test_random_games_follow_the_rules(seed):
    rng = random.Random(seed)
    lengths = [play_game(rng, check_every_capture=(game % 5 == 0)) for game in range(60)]
    assert max(lengths) > 20


@pytest.mark.parametrize("seed", range(4))
def test_thousands_of_random_games_end_or_reach_the_cap(seed):
    """The engine alone, with the cheap invariants: sorted unique actions,
    observations consistent with the state, no piece off the used squares,
    every game ending in a win or at the cap."""
    rng = random.Random(1000 + seed)
    won = 0
    for _ in range(500):
        engine = CheckersEngine()
        for _ in range(STEP_CAP):
            actions = engine.legal_actions()
            assert actions and actions == sorted(set(actions))
            observation, reward, done = engine.step(rng.choice(actions))
            check_consistent(observation, engine.get_state())
            if done:
                assert reward == 1.0 and engine.legal_actions() == []
                won += 1
                break
    assert won > 0
