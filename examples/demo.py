"""The demo: plays games through every engine of tavlix and prints them."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import play_blackjack  # noqa: E402
import play_tictactoe  # noqa: E402

GAMES = [
    ("tic-tac-toe", play_tictactoe.main),
    ("blackjack", play_blackjack.main),
]


def main():
    for title, play in GAMES:
        print(f"=== {title} ===", flush=True)
        play()
        print(flush=True)


if __name__ == "__main__":
    main()
