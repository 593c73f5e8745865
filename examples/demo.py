"""The demo: plays games through every engine of tavlix and prints them."""

from __future__ import annotations

import os
import sys
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import play_blackjack  # noqa: E402
import play_checkers  # noqa: E402
import play_chess  # noqa: E402
import play_poker  # noqa: E402
import play_tictactoe  # noqa: E402

GAMES: list[tuple[str, Callable[[], object]]] = [
    ("tic-tac-toe", play_tictactoe.main),
    ("blackjack", play_blackjack.main),
    ("poker", play_poker.main),
    ("chess", play_chess.main),
    ("checkers", play_checkers.main),
]


def main() -> None:
    for title, play in GAMES:
        # The engines write straight to file descriptor 1: flush Python's
        # own buffer first so that the two stay in order.
        print(f"=== {title} ===", flush=True)
        play()
        print(flush=True)


if __name__ == "__main__":
    main()
