"""Random checkers games through CheckersEngine against the same rules in
plain Python, side by side in one run. Prints steps per second of each and
their ratio (target: the module at least 20 times faster).

Two plain-Python versions play: `PlainCheckers`, the engine's design ported
line by line (tile and piece objects, positions, move records, capture
trees, the referee and the environment), and `CompactCheckers`, the same
rules written as tersely as Python allows (tuples in nested lists). The
first is the like-for-like comparison; the second shows how much of the
gap is the design rather than the language."""

import argparse
import random
import time

from random_games import steps_per_second
from tavlix import CheckersEngine

SIZE = 8
EMPTY = None
KING_DIRECTIONS = [(-1, -1), (-1, 1), (1, -1), (1, 1)]


class CompactCheckers:
    """The same game in compact Python: a board of (player id, is king)
    cells or None, the move lists with whole capture trees recomputed after
    every move, one jump per step, the same actions, observations, rewards
    and refusals."""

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

# ------------------------------------------------------ the engine, ported

MAN, KING = 0, 1


class ManPiece:
    __slots__ = ("player_id",)

    def __init__(self, player_id):
        self.player_id = player_id

    def get_player_id(self):
        return self.player_id

    def get_type(self):
        return MAN


class KingPiece(ManPiece):
    __slots__ = ()

    def get_type(self):
        return KING


class EmptyTile:
    __slots__ = ()

    def get_piece(self):
        return None


class OccupiedTile:
    __slots__ = ("piece",)

    def __init__(self, piece):
        self.piece = piece

    def get_piece(self):
        return self.piece


SHARED_EMPTY = EmptyTile()


class BoardPosition:
    __slots__ = ("row", "column")

    def __init__(self, row, column):
        self.row, self.column = row, column

    def __eq__(self, other):
        return self.row == other.row and self.column == other.column

    def __hash__(self):
        return hash((self.row, self.column))


class SimpleMove:
    __slots__ = ("source", "target")

    def __init__(self, source, target):
        self.source, self.target = source, target

    def __eq__(self, other):
        return self.source == other.source and self.target == other.target


class JumpMove:
    __slots__ = ("position", "next_jumps")

    def __init__(self, position):
        self.position, self.next_jumps = position, []

    def contains_jump_sequence(self, path):
        if not path:
            return True
        if path[0] != self.position:
            return False
        if len(path) == 1:
            return True
        return any(child.contains_jump_sequence(path[1:]) for child in self.next_jumps)


class Board:
    def __init__(self, rows, columns):
        self.rows, self.columns = rows, columns
        self.tiles = [SHARED_EMPTY] * (rows * columns)

    @staticmethod
    def new_checkerboard(player1_id, player2_id):
        board = Board(8, 8)
        for row in range(8):
            for column in range(row % 2, 8, 2):
                if row < 3:
                    board.tiles[row * 8 + column] = OccupiedTile(ManPiece(player1_id))
                elif row > 4:
                    board.tiles[row * 8 + column] = OccupiedTile(ManPiece(player2_id))
        return board

    def index(self, row, column):
        index = row * self.columns + column
        if index >= len(self.tiles):
            raise IndexError(index)
        return index

    def get_tile(self, row, column):
        return self.tiles[self.index(row, column)]

    def set_tile(self, row, column, tile):
        self.tiles[self.index(row, column)] = tile

    def swap_tiles(self, source, target):
        a, b = self.index(source.row, source.column), self.index(target.row, target.column)
        self.tiles[a], self.tiles[b] = self.tiles[b], self.tiles[a]


def shifted(board, position, dr, dc, distance):
    row, column = position.row + dr * distance, position.column + dc * distance
    if 0 <= row < board.rows and 0 <= column < board.columns:
        return BoardPosition(row, column)
    return None


def add_step_if_free(board, position, dr, dc, moves):
    target = shifted(board, position, dr, dc, 1)
    if target is not None and board.get_tile(target.row, target.column).get_piece() is None:
        moves.append(SimpleMove(position, target))


def is_opponent(piece, player_id):
    return piece is not None and piece.get_player_id() != player_id


def try_jump_moves_for_man(board, player_id, dr, dc, parent):
    landing = shifted(board, parent.position, dr, dc, 2)
    if landing is None or board.get_tile(landing.row, landing.column).get_piece() is not None:
        return
    jumped = board.get_tile(parent.position.row + dr, parent.position.column + dc).get_piece()
    if not is_opponent(jumped, player_id):
        return
    child = JumpMove(landing)
    try_jump_moves_for_man(board, player_id, dr, -1, child)
    try_jump_moves_for_man(board, player_id, dr, 1, child)
    parent.next_jumps.append(child)


def push_jump_for_king_if_valid(board, player_id, origin, parent, captured, dr, dc):
    landing = shifted(board, parent.position, dr, dc, 2)
    if landing is None:
        return
    if board.get_tile(landing.row, landing.column).get_piece() is not None and landing != origin:
        return
    jumped = BoardPosition(parent.position.row + dr, parent.position.column + dc)
    if not is_opponent(board.get_tile(jumped.row, jumped.column).get_piece(), player_id):
        return
    if jumped in captured:
        return
    child = JumpMove(landing)
    captured.add(jumped)
    for next_dr, next_dc in KING_DIRECTIONS:
        push_jump_for_king_if_valid(board, player_id, origin, child, captured, next_dr, next_dc)
    captured.discard(jumped)
    parent.next_jumps.append(child)


class Game:
    def __init__(self):
        self.board = Board.new_checkerboard(1, 2)
        self.players = [(1, False), (2, True)]
        self.current_player = 0
        self.find_available_moves()

    def find_available_moves(self):
        player_id, toward_row_zero = self.players[self.current_player]
        forward = -1 if toward_row_zero else 1
        self.simple_moves, self.jump_moves = [], []
        board = self.board
        for row in range(board.rows):
            for column in range(board.columns):
                piece = board.get_tile(row, column).get_piece()
                if piece is None or piece.get_player_id() != player_id:
                    continue
                position = BoardPosition(row, column)
                root = JumpMove(position)
                if piece.get_type() == KING:
                    for dr, dc in KING_DIRECTIONS:
                        add_step_if_free(board, position, dr, dc, self.simple_moves)
                    for dr, dc in KING_DIRECTIONS:
                        push_jump_for_king_if_valid(board, player_id, position, root, set(), dr, dc)
                else:
                    add_step_if_free(board, position, forward, -1, self.simple_moves)
                    add_step_if_free(board, position, forward, 1, self.simple_moves)
                    try_jump_moves_for_man(board, player_id, forward, -1, root)
                    try_jump_moves_for_man(board, player_id, forward, 1, root)
                if root.next_jumps:
                    self.jump_moves.append(root)

    def apply_simple_move(self, move):
        if self.jump_moves:
            raise ValueError("Must take jump")
        if move not in self.simple_moves:
            raise ValueError("Illegal move")
        self.board.swap_tiles(move.source, move.target)
        return self.finish_move(move.target.row, move.target.column)

    def apply_jump_move(self, path):
        if not any(root.contains_jump_sequence(path) for root in self.jump_moves):
            raise ValueError("Illegal move")
        self.board.swap_tiles(path[0], path[-1])
        for p, q in zip(path, path[1:]):
            self.board.set_tile((p.row + q.row) // 2, (p.column + q.column) // 2, SHARED_EMPTY)
        return self.finish_move(path[-1].row, path[-1].column)

    def finish_move(self, row, column):
        piece = self.board.get_tile(row, column).get_piece()
        player_id, toward_row_zero = self.players[self.current_player]
        far_row = row == 0 if toward_row_zero else row + 1 == self.board.rows
        if piece.get_type() == MAN and far_row:
            self.board.set_tile(row, column, OccupiedTile(KingPiece(player_id)))
        self.current_player = 1 - self.current_player
        self.find_available_moves()
        if not self.simple_moves and not self.jump_moves:
            return self.players[1 - self.current_player][0]
        return None


PLANE_CODES = [(0, 10, 20, 0, 0), (0, 0, 0, 10, 20)]


class PlainCheckers:
    """The environment over the ported game: actions, observations from
    piece codes, rewards."""

    def __init__(self):
        self.game = Game()

    def reset(self):
        self.game = Game()
        return self.get_observation()

    @staticmethod
    def square(position):
        return 4 * position.row + (position.column - position.row % 2) // 2

    def legal_actions(self):
        if self.game.jump_moves:
            return [32 * self.square(j.position) + self.square(j.next_jumps[0].position)
                    for j in self.game.jump_moves]
        return [32 * self.square(m.source) + self.square(m.target) for m in self.game.simple_moves]

    def get_int_board(self, codes):
        board = self.game.board
        grid = []
        for row in range(board.rows - 1, -1, -1):
            line = []
            for column in range(board.columns):
                piece = board.get_tile(row, column).get_piece()
                if piece is None:
                    line.append(codes[0])
                else:
                    line.append(codes[2 * (piece.get_player_id() - 1) + 1 + piece.get_type()])
            grid.append(line)
        return grid

    def get_observation(self):
        return [self.get_int_board(PLANE_CODES[0]), self.get_int_board(PLANE_CODES[1])]

    def step(self, action):
        from_row = action // 128
        source = BoardPosition(from_row, 2 * ((action // 32) % 4) + from_row % 2)
        to_row = (action // 4) % 8
        target = BoardPosition(to_row, 2 * (action % 4) + to_row % 2)
        if abs(source.row - target.row) == 1 and abs(source.column - target.column) == 1:
            winner = self.game.apply_simple_move(SimpleMove(source, target))
        else:
            winner = self.game.apply_jump_move([source, target])
        done = winner is not None
        return self.get_observation(), 1.0 if done else 0.0, done

def check_same_games(games, seed):
    """Both sides play identical games from one seed: same actions, same
    observations, same rewards."""
    module, ported, compact = CheckersEngine(), PlainCheckers(), CompactCheckers()
    rng = random.Random(seed)
    for _ in range(games):
        assert module.reset() == ported.reset() == compact.reset()
        done = False
        while not done:
            actions = module.legal_actions()
            assert actions == ported.legal_actions() == compact.legal_actions()
            action = rng.choice(actions)
            result = module.step(action)
            assert result == ported.step(action) == compact.step(action)
            done = result[2]


def load_other_build(path):
    """The class CheckersEngine of another build of the module (its
    tavlix.abi3.so file), loaded beside the installed one."""
    import importlib.machinery
    import importlib.util
    import sys

    installed = sys.modules.pop("tavlix")
    try:
        loader = importlib.machinery.ExtensionFileLoader("tavlix", path)
        found = importlib.util.spec_from_file_location("tavlix", path, loader=loader)
        other = importlib.util.module_from_spec(found)
        found.loader.exec_module(other)
    finally:
        sys.modules["tavlix"] = installed
    return other.CheckersEngine


def record_games(engine_class, games, seed):
    engine, rng, recorded = engine_class(), random.Random(seed), []
    for _ in range(games):
        engine.reset()
        actions, done = [], False
        while not done:
            legal = engine.legal_actions()
            action = legal[int(rng.random() * len(legal))]
            actions.append(action)
            done = engine.step(action)[2]
        recorded.append(actions)
    return recorded


def replay_seconds(engine_class, recorded):
    """Seconds spent in `step`, then in `legal_actions`, replaying the games."""
    engine = engine_class()
    step_time = legal_time = 0.0
    for actions in recorded:
        engine.reset()
        step = engine.step
        start = time.perf_counter()
        for action in actions:
            step(action)
        step_time += time.perf_counter() - start
        engine.reset()
        step, legal_actions = engine.step, engine.legal_actions
        for action in actions:
            start = time.perf_counter()
            legal_actions()
            legal_time += time.perf_counter() - start
            step(action)
    return step_time, legal_time


def per_call_microseconds(engine_classes, games, seed, repeat):
    """The cost of one `step` and of one `legal_actions` call of each class,
    replaying recorded random games so that nothing else is timed; the
    classes take turns, and each keeps its best of `repeat` replays.
    Microseconds per call, one pair per class."""
    recorded = record_games(engine_classes[0], games, seed)
    calls = sum(len(actions) for actions in recorded)
    best = [[float("inf"), float("inf")] for _ in engine_classes]
    for _ in range(repeat):
        for index, engine_class in enumerate(engine_classes):
            step_time, legal_time = replay_seconds(engine_class, recorded)
            best[index][0] = min(best[index][0], step_time)
            best[index][1] = min(best[index][1], legal_time)
    return [(1e6 * step / calls, 1e6 * legal / calls) for step, legal in best]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--games", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--per-call", action="store_true",
                        help="only time the module's step and legal_actions per call")
    parser.add_argument("--against", metavar="SO_FILE",
                        help="with --per-call: another build of the module to time beside it")
    args = parser.parse_args()
    if args.per_call:
        classes = [("module", CheckersEngine)]
        if args.against:
            classes.append((args.against, load_other_build(args.against)))
        figures = per_call_microseconds([c for _, c in classes], args.games, 1, args.repeat)
        for (name, _), (step_us, legal_us) in zip(classes, figures):
            print(f"checkers {name}: step {step_us:.3f} us per call, "
                  f"legal_actions {legal_us:.3f} us per call")
        if args.against:
            print(f"ratio (other / module): step {figures[1][0] / figures[0][0]:.2f}x, "
                  f"legal_actions {figures[1][1] / figures[0][1]:.2f}x")
        return
    check_same_games(20, 2)
    module = steps_per_second(CheckersEngine(), args.games, 1, args.repeat)
    ported = steps_per_second(PlainCheckers(), args.games, 1, args.repeat)
    compact = steps_per_second(CompactCheckers(), args.games, 1, args.repeat)
    print(f"checkers: module {module:,.0f} steps/s, plain Python port {ported:,.0f} steps/s, "
          f"ratio {module / ported:.1f}x (target 20x); compact plain Python {compact:,.0f} "
          f"steps/s, ratio {module / compact:.1f}x")


if __name__ == "__main__":
    main()
