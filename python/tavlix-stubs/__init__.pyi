# Types of the native module `tavlix`. The classes carry no docstrings and
# no signatures at run time; these stubs give both, parameter by parameter,
# with the argument types the module's conversions accept and the result
# types they build. Names starting with an underscore exist only here, for
# annotations: import them under `typing.TYPE_CHECKING`.

import sys
from typing import Sequence, SupportsIndex, TypedDict, final

if sys.version_info >= (3, 11):
    from typing import NotRequired
else:
    from typing_extensions import NotRequired

__all__ = ["TictactoeEngine", "BlackjackEngine", "PokerEngine", "ChessEngine", "CheckersEngine"]

# An observation: planes, then rows, then columns.
_Planes = list[list[list[int]]]
# A board given to `set_state`: rows of cell values (any sequences of integers).
_Rows = Sequence[Sequence[SupportsIndex]]

class _ChessPosition(TypedDict):
    """A chess position: row 0 of "board" is rank 8, column 0 file a."""

    board: list[list[int]]
    current_player: str
    white_king_castle_is_possible: bool
    white_queen_castle_is_possible: bool
    black_king_castle_is_possible: bool
    black_queen_castle_is_possible: bool
    # Always present in results; never read from arguments.
    white_king_is_checked: NotRequired[bool]
    black_king_is_checked: NotRequired[bool]

class _PokerHand(TypedDict):
    """The card codes of a hand, lowest value first."""

    cards: list[int]

class _PokerPlayer(TypedDict):
    """One seat of a poker table, as `PokerEngine.get_state_a` shows it."""

    id: int
    credits: int
    hand: _PokerHand
    hand_value: list[int]
    bet: int
    total_bet: int
    in_hand: bool
    in_all_in: bool

@final
class TictactoeEngine:
    """Tic-tac-toe: public player 1 (O) moves first in a new engine, player 0 (X) after reset."""

    def __new__(cls, *args: object, **kwargs: object) -> TictactoeEngine:
        """A new game; any arguments are ignored."""
    def legal_actions(self) -> list[int]:
        """The empty cells (0 to 8, row by row), ascending."""
    def step(self, action: SupportsIndex) -> tuple[_Planes, float, bool]:
        """Marks cell `action` for the player to move: (observation, reward, finished)."""
    def get_state(self) -> tuple[int, int, list[list[int]], int, bool]:
        """(marks placed, player to move, board of 1 O / -1 X / 0, decided player or 2, finished)."""
    def set_state(self, state: tuple[SupportsIndex, _Rows]) -> _Planes:
        """Loads (player to move, rows of 1 O / -1 X / 0) and returns the observation."""
    def to_play(self) -> int:
        """The public number of the player to move: 1 for O, 0 for X."""
    def reset(self) -> _Planes:
        """Empties the board, X (player 0) to move; returns the observation."""
    def expert_action(self) -> int:
        """The expert's move for the player to move: win, block, centre, else a random cell."""
    def print(self) -> None:
        """Writes the board as three lines such as "O | X | ." to file descriptor 1."""

@final
class BlackjackEngine:
    """Blackjack: a dealer (seat 0) and `n_players` players (seats 1 to n_players)."""

    def __new__(cls, n_players: SupportsIndex) -> BlackjackEngine:
        """A table for `n_players` players and the dealer; no cards dealt yet."""
    def legal_actions(self) -> list[int]:
        """The allowed actions of the player to act, ascending."""
    def step(self, action: SupportsIndex) -> tuple[_Planes, int, bool]:
        """Plays `action` (0 to 255) for the player to act: (observation, reward of seat 1, finished)."""
    def get_state(self) -> tuple[list[list[int]], list[int], list[int], list[bool], list[bool], int]:
        """(hands, hand values, stakes, stood, busted, seat to act); entry 0 is the dealer."""
    def get_total_players(self) -> int:
        """The number of participants, dealer included."""
    def to_play(self) -> int:
        """The seat of the player to act."""
    def reset(self) -> _Planes:
        """Starts a new game at the same table; returns the all-zero observation."""

@final
class PokerEngine:
    """Hold'em-style poker: blinds of 5 and 10, fixed raises, side pots, 100000 credits a seat."""

    def __new__(cls, n_players: SupportsIndex, infinite_credits: bool) -> PokerEngine:
        """A table of `n_players` seats; call `reset` to deal the first hand."""
    def legal_actions(self) -> list[int]:
        """The actions open to the seat to act."""
    def step(self, action: SupportsIndex) -> tuple[_Planes, int, bool]:
        """Plays `action` (0 to 255) for the seat to act: (observation, reward of seat 1, done)."""
    def get_state_a(self) -> tuple[list[int], list[_PokerPlayer], list[int]]:
        """(table card codes, one dictionary per seat, pots with the main pot first)."""
    def get_state_b(self) -> tuple[int, int, int, int, int, int, int]:
        """(seats, seats in the hand, seat to act, dealer, stage, round actions, highest bet)."""
    def get_total_players(self) -> int:
        """The number of seats."""
    def to_play(self) -> int:
        """The seat to act."""
    def reset(self) -> _Planes:
        """Deals a new hand; returns the observation of the table as it was before."""

@final
class ChessEngine:
    """Chess on positions the caller keeps: every method takes the position as a dictionary."""

    def __new__(cls, *args: object, **kwargs: object) -> ChessEngine:
        """An engine; it holds no game, and any arguments are ignored."""
    def next_state(self, state_py: _ChessPosition, _player: str, _move: str) -> _ChessPosition:
        """The position after `_player` ("WHITE" or "BLACK") plays move text `_move`, unchecked."""
    def get_possible_moves(
        self, state_py: _ChessPosition, _player: str, attack: bool = False
    ) -> list[str]:
        """The legal move texts of `_player`, then its castlings; with `attack`, attacked squares."""
    def get_castle_moves(self, state_py: _ChessPosition, _player: str) -> list[str]:
        """The castlings `_player` may play, queen side first."""
    def update_state(self, state_py: _ChessPosition) -> _ChessPosition:
        """The same position with both check flags computed."""
    def is_game_over(
        self, states_py: Sequence[_ChessPosition], state_py: _ChessPosition, _player: str
    ) -> int:
        """0 on, 1 checkmate, 2 stalemate, 3 repetition in the history, 4 insufficient material."""

@final
class CheckersEngine:
    """Checkers on 8 x 8: player 0 (id 1, "r") starts; one jump per step; no draw."""

    def __new__(cls, *args: object, **kwargs: object) -> CheckersEngine:
        """A new game; any arguments are ignored."""
    def legal_actions(self) -> list[int]:
        """One action 32 * from + to per capture tree, or per simple move when none can capture."""
    def step(self, action: SupportsIndex) -> tuple[_Planes, float, bool]:
        """Plays one move or one jump: (observation, 1.0 if the mover won else 0.0, done)."""
    def get_state(self) -> tuple[int, list[list[int]], bool]:
        """(player to move, board of codes 0 to 4 with the last row first, done)."""
    def set_state(self, state: tuple[SupportsIndex, _Rows]) -> _Planes:
        """Installs (player to move, rows of codes 0 to 4, row 0 first); returns the observation."""
    def to_play(self) -> int:
        """The player to move: 0 or 1."""
    def reset(self) -> _Planes:
        """Starts a new game; returns its observation."""
    def print(self) -> None:
        """Writes the board with file letters and rank numbers to file descriptor 1."""
