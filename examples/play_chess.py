"""Chess: a capturing player (White) against a random one (Black). The
caller keeps the position, the turn and the history; ChessEngine only
answers. One game is shown move by move, with its verdict."""

from __future__ import annotations

import random
from typing import TYPE_CHECKING

from tavlix import ChessEngine

if TYPE_CHECKING:
    # The dictionary type of a position exists for type checkers only.
    from tavlix import _ChessPosition as Position

VERDICTS = {1: "checkmate", 2: "stalemate", 3: "threefold repetition", 4: "insufficient material"}
PIECES = {1: "K", 2: "Q", 3: "R", 4: "B", 5: "N", 6: "P"}


def start_position() -> Position:
    return {
        "board": [
            [-3, -5, -4, -2, -1, -4, -5, -3], [-6] * 8, [0] * 8, [0] * 8,
            [0] * 8, [0] * 8, [6] * 8, [3, 5, 4, 2, 1, 4, 5, 3],
        ],
        "current_player": "WHITE",
        "white_king_castle_is_possible": True,
        "white_queen_castle_is_possible": True,
        "black_king_castle_is_possible": True,
        "black_queen_castle_is_possible": True,
    }


def drawn(board: list[list[int]]) -> str:
    """Row 0 (rank 8) first; White in capitals, Black in lower case."""
    lines = []
    for row, pieces in enumerate(board):
        squares = [PIECES[abs(p)] if p > 0 else PIECES[abs(p)].lower() if p else "." for p in pieces]
        lines.append(f"{8 - row} " + " ".join(squares))
    return "\n".join(lines + ["  a b c d e f g h"])


def captures(state: Position, moves: list[str]) -> list[str]:
    """Moves that land on an opponent's piece."""
    board = state["board"]
    return [m for m in moves if not m.startswith("CASTLE")
            and board[8 - int(m[3])]["abcdefgh".index(m[2])] != 0]


def main(plies: int = 120, seed: int | None = None) -> int:
    rng = random.Random(seed)
    engine = ChessEngine()
    state, player = start_position(), "WHITE"
    history: list[Position] = []
    print(drawn(state["board"]), flush=True)
    for ply in range(plies):
        moves = engine.get_possible_moves(state, player)
        greedy = captures(state, moves) if player == "WHITE" else []
        move = rng.choice(greedy or moves)
        history.append(state)
        state = engine.next_state(state, player, move)
        player = state["current_player"]
        checked = (state["white_king_is_checked"] if player == "WHITE"
                   else state["black_king_is_checked"])
        print(f"{ply // 2 + 1}{'.' if ply % 2 == 0 else '...'} {move}{'+' if checked else ''}",
              flush=True)
        verdict = engine.is_game_over(history, state, player)
        if verdict:
            print(drawn(state["board"]), flush=True)
            print(f"game over: {VERDICTS[verdict]}", flush=True)
            return verdict
    print(drawn(state["board"]), flush=True)
    print(f"no verdict after {plies} plies", flush=True)
    return 0


if __name__ == "__main__":
    main()
