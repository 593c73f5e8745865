"""ChessEngine through Python, calls per second on positions from random
play, side by side with a plain-Python implementation of the same rules.

    PYTHONPATH=build/release/src/binding python3 bench/chess_py.py

Prints the rate of each method, the cost of get_possible_moves relative to
update_state on the same dictionaries (the conversions of input and output
are what a call should cost), and how many times faster the engine's
get_possible_moves is than the plain-Python move list, dictionary
conversions included.
"""

import random
import time

from tavlix import ChessEngine

try:  # the library most users would pick instead; optional (pip install chess)
    import chess as python_chess
except ImportError:
    python_chess = None

START = [
    [-3, -5, -4, -2, -1, -4, -5, -3], [-6] * 8, [0] * 8, [0] * 8,
    [0] * 8, [0] * 8, [6] * 8, [3, 5, 4, 2, 1, 4, 5, 3],
]

# ---------------------------------------------------------------- plain Python

KING_STEPS = [(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (1, -1), (-1, 1), (-1, -1)]
KNIGHT_STEPS = [(-2, -1), (-2, 1), (2, -1), (2, 1), (-1, -2), (-1, 2), (1, -2), (1, 2)]
ROOK_RAYS = [(-1, 0), (1, 0), (0, -1), (0, 1)]
BISHOP_RAYS = [(-1, -1), (-1, 1), (1, -1), (1, 1)]
FILES = "abcdefgh"


def attacks(board, white):
    """Squares the colour attacks or defends."""
    s = 1 if white else -1
    seen = set()
    for r in range(8):
        for c in range(8):
            p = board[r][c] * s
            if p <= 0:
                continue
            if p == 1 or p == 5:
                for dr, dc in KING_STEPS if p == 1 else KNIGHT_STEPS:
                    if 0 <= r + dr < 8 and 0 <= c + dc < 8:
                        seen.add((r + dr) * 8 + c + dc)
            elif p == 6:
                rr = r - 1 if white else r + 1
                if 0 <= rr < 8:
                    for cc in (c + 1, c - 1):
                        if 0 <= cc < 8 and board[rr][cc] != s:
                            seen.add(rr * 8 + cc)
            else:
                rays = ROOK_RAYS if p == 3 else BISHOP_RAYS if p == 4 else ROOK_RAYS + BISHOP_RAYS
                for dr, dc in rays:
                    rr, cc = r + dr, c + dc
                    while 0 <= rr < 8 and 0 <= cc < 8:
                        seen.add(rr * 8 + cc)
                        if board[rr][cc]:
                            break
                        rr, cc = rr + dr, cc + dc
    return seen


def king_checked(board, white, attacked):
    king = 1 if white else -1
    found = None
    for r in range(8):
        if king in board[r]:
            found = r * 8 + board[r].index(king)
    return found is not None and found in attacked


def moves_of(state, white):
    """Normal moves then castlings, in the engine's order and notation."""
    board = state["board"]
    s = 1 if white else -1
    attacked = attacks(board, not white)
    candidates = []
    for r in range(8):
        for c in range(8):
            p = board[r][c] * s
            if p <= 0:
                continue
            if p == 1 or p == 5:
                for dr, dc in KING_STEPS if p == 1 else KNIGHT_STEPS:
                    rr, cc = r + dr, c + dc
                    if 0 <= rr < 8 and 0 <= cc < 8 and board[rr][cc] * s <= 0:
                        if p == 1 and rr * 8 + cc in attacked:
                            continue
                        candidates.append((r, c, rr, cc))
            elif p == 6:
                d = -1 if white else 1
                r1 = r + d
                if not 0 <= r1 < 8:
                    continue
                if board[r1][c] == 0:
                    candidates.append((r, c, r1, c))
                    if r == (6 if white else 1) and board[r1 + d][c] == 0:
                        candidates.append((r, c, r1 + d, c))
                for cc in (c + 1, c - 1):
                    if 0 <= cc < 8 and board[r1][cc] * s < 0:
                        candidates.append((r, c, r1, cc))
            else:
                rays = ROOK_RAYS if p == 3 else BISHOP_RAYS if p == 4 else ROOK_RAYS + BISHOP_RAYS
                for dr, dc in rays:
                    rr, cc = r + dr, c + dc
                    while 0 <= rr < 8 and 0 <= cc < 8 and board[rr][cc] * s <= 0:
                        candidates.append((r, c, rr, cc))
                        if board[rr][cc]:
                            break
                        rr, cc = rr + dr, cc + dc
    texts = []
    for r, c, rr, cc in candidates:
        after = [row[:] for row in board]
        after[rr][cc], after[r][c] = after[r][c], 0
        if not king_checked(after, white, attacks(after, not white)):
            texts.append(f"{FILES[c]}{8 - r}{FILES[cc]}{8 - rr}")
    row, colour = (7, "white") if white else (0, "black")
    home = board[row]
    if home[4] == s and home[0] == 3 * s and home[1] == home[2] == home[3] == 0 \
            and state[colour + "_queen_castle_is_possible"] \
            and not {row * 8 + 4, row * 8 + 3, row * 8 + 2} & attacked:
        texts.append(f"CASTLE_QUEEN_SIDE_{colour.upper()}")
    if home[4] == s and home[7] == 3 * s and home[5] == home[6] == 0 \
            and state[colour + "_king_castle_is_possible"] \
            and not {row * 8 + 4, row * 8 + 5, row * 8 + 6} & attacked:
        texts.append(f"CASTLE_KING_SIDE_{colour.upper()}")
    return texts


# ---------------------------------------------------------------- measuring


def positions(engine, count, seed=2024):
    rng = random.Random(seed)
    found = []
    while len(found) < count:
        state = {"board": [row[:] for row in START], "current_player": "WHITE",
                 "white_king_castle_is_possible": True, "white_queen_castle_is_possible": True,
                 "black_king_castle_is_possible": True, "black_queen_castle_is_possible": True}
        for _ in range(80):
            moves = engine.get_possible_moves(state, state["current_player"])
            if not moves:
                break
            found.append(state)
            state = engine.next_state(state, state["current_player"], rng.choice(moves))
    return found[:count]


def per_call(run, calls, repeat=5):
    """Best seconds per call over `repeat` runs."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


LETTERS = {1: "k", 2: "q", 3: "r", 4: "b", 5: "n", 6: "p"}


def fen_of(state):
    """The position as FEN, for a board of the peer library."""
    ranks = []
    for row in state["board"]:
        text, empty = "", 0
        for piece in row:
            if piece == 0:
                empty += 1
                continue
            text += (str(empty) if empty else "") + \
                (LETTERS[piece].upper() if piece > 0 else LETTERS[-piece])
            empty = 0
        ranks.append(text + (str(empty) if empty else ""))
    rights = "".join(letter for key, letter in (
        ("white_king_castle_is_possible", "K"), ("white_queen_castle_is_possible", "Q"),
        ("black_king_castle_is_possible", "k"), ("black_queen_castle_is_possible", "q"))
        if state[key])
    side = "w" if state["current_player"] == "WHITE" else "b"
    return f"{'/'.join(ranks)} {side} {rights or '-'} - 0 1"


def main():
    engine = ChessEngine()
    states = positions(engine, 400)
    players = [s["current_player"] for s in states]
    moves = [engine.get_possible_moves(s, p) for s, p in zip(states, players)]
    for state, player, listed in zip(states, players, moves):
        assert moves_of(state, player == "WHITE") == listed, "the two implementations differ"
    first = [m[0] for m in moves]
    history = states[:100]
    n = len(states)

    def run_moves():
        for s, p in zip(states, players):
            engine.get_possible_moves(s, p)

    def run_next():
        for s, p, m in zip(states, players, first):
            engine.next_state(s, p, m)

    def run_update():
        for s in states:
            engine.update_state(s)

    def run_over():
        for s, p in zip(states, players):
            engine.is_game_over(history, s, p)

    def run_plain():
        for s, p in zip(states, players):
            moves_of(s, p == "WHITE")

    rates = {
        "get_possible_moves": per_call(run_moves, n),
        "next_state": per_call(run_next, n),
        "update_state": per_call(run_update, n),
        "is_game_over (history of 100)": per_call(run_over, n),
    }
    plain = per_call(run_plain, n, repeat=2)
    peer = None
    if python_chess is not None:
        boards = [python_chess.Board(fen_of(s)) for s in states]

        def run_peer():
            for board in boards:
                [m.uci() for m in board.legal_moves]

        peer = per_call(run_peer, n)
    print(f"{n} positions from random play")
    for name, seconds in rates.items():
        print(f"  {name:32s} {1 / seconds:12,.0f} calls/s  {seconds * 1e6:8.2f} us/call")
    print(f"  {'plain-Python move list':32s} {1 / plain:12,.0f} calls/s  {plain * 1e6:8.2f} us/call")
    print(f"get_possible_moves / update_state: "
          f"{rates['get_possible_moves'] / rates['update_state']:.2f} (target at most 1.5)")
    print(f"plain Python / get_possible_moves: "
          f"{plain / rates['get_possible_moves']:.1f} times (target at least 30)")
    if peer is None:
        print("python-chess not installed (pip install chess): peer comparison skipped")
    else:
        print(f"python-chess legal_moves on a prebuilt board: {peer * 1e6:.2f} us/call; "
              f"get_possible_moves is {peer / rates['get_possible_moves']:.1f} times faster, "
              f"dictionary conversions included (target at least 30)")


if __name__ == "__main__":
    main()
