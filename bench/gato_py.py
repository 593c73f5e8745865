"""Random tic-tac-toe games through TictactoeEngine against the same rules
in plain Python, side by side in one run. Prints steps per second of each
and their ratio (target: the module at least 10 times faster)."""

import argparse

from random_games import steps_per_second
from tavlix import TictactoeEngine

NOUGHT, CROSS, NIL = 0, 1, 2
# The eight lines as (row, column) triples, as the engine keeps them.
LINES = [[(r, 0), (r, 1), (r, 2)] for r in range(3)] + \
        [[(0, c), (1, c), (2, c)] for c in range(3)] + \
        [[(0, 0), (1, 1), (2, 2)], [(0, 2), (1, 1), (2, 0)]]


class PlainTictactoe:
    """The engine's record and rules ported line by line to plain Python,
    with the same result shapes."""

    def __init__(self):
        self.reset()
        self.player = NOUGHT

    def reset(self):
        self.move_count = 0
        self.player = CROSS
        self.board = [[NIL] * 3 for _ in range(3)]
        self.decided = NIL
        return self.get_observation()

    def legal_actions(self):
        actions = []
        for action in range(9):
            if self.board[action // 3][action % 3] == NIL:
                actions.append(action)
        return actions

    def get_observation(self):
        planes = [[[0] * 3 for _ in range(3)] for _ in range(2)]
        for r in range(3):
            for c in range(3):
                planes[0][r][c] = int(self.board[r][c] == CROSS)
                planes[1][r][c] = int(self.board[r][c] == NOUGHT)
        return planes

    def any_line_complete(self):
        for line in LINES:
            first = self.board[line[0][0]][line[0][1]]
            if first != NIL and all(self.board[r][c] == first for r, c in line[1:]):
                return True
        return False

    def step(self, action):
        row = self.board[action // 3]  # IndexError beyond the board
        if row[action % 3] != NIL:
            raise ValueError("occupied")
        row[action % 3] = self.player
        self.player ^= 1
        self.move_count += 1
        if self.move_count >= 5 and self.any_line_complete():
            self.decided = self.player
        if self.decided != NIL:
            self.done, reward = True, 1.0
        else:
            self.done = all(cell != NIL for cells in self.board for cell in cells)
            reward = 0.5 if self.done else 0.0
        return self.get_observation(), reward, self.done

def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--games", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    module = steps_per_second(TictactoeEngine(), args.games, 1, args.repeat)
    plain = steps_per_second(PlainTictactoe(), args.games, 1, args.repeat)
    print(f"tictactoe: module {module:,.0f} steps/s, plain Python {plain:,.0f} steps/s, "
          f"ratio {module / plain:.1f}x (target 10x)")


if __name__ == "__main__":
    main()
