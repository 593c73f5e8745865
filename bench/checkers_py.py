"""Random checkers games through CheckersEngine against the same rules in
plain Python, side by side in one run. Prints steps per second of each and
their ratio (target: the module at least 20 times faster)."""

import argparse
import random
import time

from tavlix import CheckersEngine

SIZE = 8
EMPTY = None
KING_DIRECTIONS = [(-1, -1), (-1, 1), (1, -1), (1, 1)]


class PlainCheckers:
    """The engine's game and environment in plain Python: a board of
    (player id, is king) cells or None, the move lists with whole capture
    trees recomputed after every move, one jump per step, the same actions,
    observations, rewards and refusals."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.board = [[EMPTY] * SIZE for _ in range(SIZE)]
        for row in range(SIZE):
            for column in range(row % 2, SIZE, 2):
                if row < 3:
                    self.board[row][column] = (1, False)
                elif row > 4:
                    self.board[row][column] = (2, False)
        self.current = 0
        self.find_available_moves()
        return self.get_observation()

    def inside(self, row, column):
        return 0 <= row < SIZE and 0 <= column < SIZE

    def man_jumps(self, player, row, column, forward):
        children = []
        for dc in (-1, 1):
            over_r, over_c, land_r, land_c = row + forward, column + dc, row + 2 * forward, column + 2 * dc
            if not self.inside(land_r, land_c) or self.board[land_r][land_c] is not EMPTY:
                continue
            victim = self.board[over_r][over_c]
            if victim is EMPTY or victim[0] == player:
                continue
            children.append(((land_r, land_c), self.man_jumps(player, land_r, land_c, forward)))
        return children

    def king_jumps(self, player, origin, row, column, captured):
        children = []
        for dr, dc in KING_DIRECTIONS:
            land_r, land_c = row + 2 * dr, column + 2 * dc
            if not self.inside(land_r, land_c):
                continue
            if self.board[land_r][land_c] is not EMPTY and (land_r, land_c) != origin:
                continue
            over = (row + dr, column + dc)
            victim = self.board[over[0]][over[1]]
            if victim is EMPTY or victim[0] == player or over in captured:
                continue
            captured.add(over)
            children.append(((land_r, land_c), self.king_jumps(player, origin, land_r, land_c, captured)))
            captured.discard(over)
        return children

    def find_available_moves(self):
        player = self.current + 1
        forward = 1 if self.current == 0 else -1
        self.simple_moves, self.jump_moves = [], []
        for row in range(SIZE):
            for column in range(SIZE):
                cell = self.board[row][column]
                if cell is EMPTY or cell[0] != player:
                    continue
                directions = KING_DIRECTIONS if cell[1] else [(forward, -1), (forward, 1)]
                for dr, dc in directions:
                    r, c = row + dr, column + dc
                    if self.inside(r, c) and self.board[r][c] is EMPTY:
                        self.simple_moves.append(((row, column), (r, c)))
                if cell[1]:
                    tree = self.king_jumps(player, (row, column), row, column, set())
                else:
                    tree = self.man_jumps(player, row, column, forward)
                if tree:
                    self.jump_moves.append(((row, column), tree))

    @staticmethod
    def square(row, column):
        return 4 * row + (column - row % 2) // 2

    def legal_actions(self):
        if self.jump_moves:
            return [32 * self.square(*root) + self.square(*tree[0][0]) for root, tree in self.jump_moves]
        return [32 * self.square(*f) + self.square(*t) for f, t in self.simple_moves]

    def get_observation(self):
        planes = [[[0] * SIZE for _ in range(SIZE)] for _ in range(2)]
        for i, row in enumerate(reversed(self.board)):
            for column, cell in enumerate(row):
                if cell is not EMPTY:
                    planes[cell[0] - 1][i][column] = 20 if cell[1] else 10
        return planes

    def step(self, action):
        from_row = action // 128
        source = (from_row, 2 * ((action // 32) % 4) + from_row % 2)
        to_row = (action // 4) % 8
        target = (to_row, 2 * (action % 4) + to_row % 2)
        if abs(source[0] - target[0]) == 1 and abs(source[1] - target[1]) == 1:
            if self.jump_moves:
                raise ValueError("Must take jump")
            if (source, target) not in self.simple_moves:
                raise ValueError("Illegal move")
        else:
            if not any(root == source and any(child[0] == target for child in tree)
                       for root, tree in self.jump_moves):
                raise ValueError("Illegal move")
            self.board[(source[0] + target[0]) // 2][(source[1] + target[1]) // 2] = EMPTY
        piece = self.board[source[0]][source[1]]
        self.board[source[0]][source[1]] = EMPTY
        far_row = SIZE - 1 if self.current == 0 else 0
        if target[0] == far_row:
            piece = (piece[0], True)
        self.board[target[0]][target[1]] = piece
        self.current = 1 - self.current
        self.find_available_moves()
        done = not self.simple_moves and not self.jump_moves
        return self.get_observation(), 1.0 if done else 0.0, done


def play(engine, games, rng):
    uniform = rng.random
    steps = 0
    for _ in range(games):
        engine.reset()
        done = False
        while not done:
            actions = engine.legal_actions()
            _, _, done = engine.step(actions[int(uniform() * len(actions))])
            steps += 1
    return steps


def steps_per_second(engine, games, seed, repeat):
    """The best of `repeat` runs of the same games, as timeit does."""
    best = 0.0
    for _ in range(repeat):
        rng = random.Random(seed)
        start = time.perf_counter()
        steps = play(engine, games, rng)
        best = max(best, steps / (time.perf_counter() - start))
    return best


def check_same_games(games, seed):
    """Both sides play identical games from one seed: same actions, same
    observations, same rewards."""
    module, plain = CheckersEngine(), PlainCheckers()
    rng = random.Random(seed)
    for _ in range(games):
        assert module.reset() == plain.reset()
        done = False
        while not done:
            actions = module.legal_actions()
            assert actions == plain.legal_actions()
            action = rng.choice(actions)
            result = module.step(action)
            assert result == plain.step(action)
            done = result[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--games", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    check_same_games(20, 2)
    module = steps_per_second(CheckersEngine(), args.games, 1, args.repeat)
    plain = steps_per_second(PlainCheckers(), args.games, 1, args.repeat)
    print(f"checkers: module {module:,.0f} steps/s, plain Python {plain:,.0f} steps/s, "
          f"ratio {module / plain:.1f}x (target 20x)")


if __name__ == "__main__":
    main()
