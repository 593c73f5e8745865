"""The fuzzer's program: a short sequence of steps read from its bytes, each
building an engine or calling one method of a live one with plausible or
junk arguments. Every call must end in a result or a documented error."""

import os
import reprlib
import sys
import traceback

import atheris

import tavlix

# Engine classes: constructor parameters, then each method with its
# parameter names. Checked against the classes at start-up, so that a method
# added later cannot go unfuzzed.
CLASSES = {
    "TictactoeEngine": ((), {
        "legal_actions": (), "step": ("action",), "get_state": (), "set_state": ("state",),
        "to_play": (), "reset": (), "expert_action": (), "print": (),
    }),
    "BlackjackEngine": (("n_players",), {
        "legal_actions": (), "step": ("action",), "get_state": (), "get_total_players": (),
        "to_play": (), "reset": (),
    }),
    "PokerEngine": (("n_players", "infinite_credits"), {
        "legal_actions": (), "step": ("action",), "get_state_a": (), "get_state_b": (),
        "get_total_players": (), "to_play": (), "reset": (),
    }),
    "ChessEngine": ((), {
        "next_state": ("state_py", "_player", "_move"),
        "get_possible_moves": ("state_py", "_player", "attack"),
        "get_castle_moves": ("state_py", "_player"),
        "update_state": ("state_py",),
        "is_game_over": ("states_py", "state_py", "_player"),
    }),
    "CheckersEngine": ((), {
        "legal_actions": (), "step": ("action",), "get_state": (), "set_state": ("state",),
        "to_play": (), "reset": (), "print": (),
    }),
}


def _engine_fault_class():
    try:
        tavlix.TictactoeEngine().step(99)
    except BaseException as fault:  # EngineFault is not reachable by name
        return type(fault)
    raise AssertionError("step(99) did not fault")


class IndexRaised(Exception):
    """Raised by the __index__ of a junk value; must come out unchanged."""


EngineFault = _engine_fault_class()
# `Exception` itself is the chess engine's refusal of a position with both
# kings in check; its subclasses are not documented and stay crashes.
DOCUMENTED = (TypeError, ValueError, OverflowError, RuntimeError, IndexRaised, EngineFault)


def documented(error):
    return isinstance(error, DOCUMENTED) or type(error) is Exception


def check_tables():
    for name, (_, methods) in CLASSES.items():
        cls = getattr(tavlix, name)
        public = {m for m in dir(cls) if not m.startswith("_")}
        assert public == set(methods), (name, sorted(public ^ set(methods)))
    assert sorted(CLASSES) == sorted(tavlix.__all__)


START_BOARD = [
    [-3, -5, -4, -2, -1, -4, -5, -3], [-6] * 8, [0] * 8, [0] * 8,
    [0] * 8, [0] * 8, [6] * 8, [3, 5, 4, 2, 1, 4, 5, 3],
]
CHESS_KEYS = ["board", "current_player", "white_king_castle_is_possible",
              "white_queen_castle_is_possible", "black_king_castle_is_possible",
              "black_queen_castle_is_possible"]
TEXTS = ["WHITE", "BLACK", "white", "", "e2e4", "e7e5", "a1h8", "i9z0", "e2e", "é2e4",
         "CASTLE_KING_SIDE_WHITE", "CASTLE_QUEEN_SIDE_WHITE", "CASTLE_KING_SIDE_BLACK",
         "CASTLE_QUEEN_SIDE_BLACK", "action\x00junk", "\udc80"]
BOUNDARY_INTS = [0, 1, 2, 3, 8, 9, 11, 12, 255, 256, 1023, 1024, 2**31, 2**32, 2**63 - 1,
                 2**63, 2**64 - 1, 2**64, -1, -2, -(2**63), -(2**63) - 1, 10**30]


class Index:
    """An integer only through __index__, which may raise or change a list."""

    def __init__(self, value, raises=False, clears=None):
        self.value, self.raises, self.clears = value, raises, clears

    def __index__(self):
        if self.clears is not None:
            self.clears.clear()
        if self.raises:
            raise IndexRaised("refused")
        return self.value


class Program:
    """Reads values from the fuzzer's bytes."""

    def __init__(self, data):
        self.fdp = atheris.FuzzedDataProvider(data)

    def left(self):
        return self.fdp.remaining_bytes()

    def pick(self, options):
        return options[self.fdp.ConsumeIntInRange(0, len(options) - 1)]

    def small(self, low, high):
        return self.fdp.ConsumeIntInRange(low, high)

    def chance(self):
        return self.fdp.ConsumeBool()

    def integer(self):
        kind = self.small(0, 3)
        if kind == 0:
            return self.small(-3, 40)
        if kind == 1:
            return self.pick(BOUNDARY_INTS)
        if kind == 2:
            return self.fdp.ConsumeInt(self.small(1, 12))
        return Index(self.small(-2, 20), raises=self.chance())

    def scalar(self):
        kind = self.small(0, 7)
        if kind <= 2:
            return self.integer()
        if kind == 3:
            return self.chance()
        if kind == 4:
            return self.pick(TEXTS) if self.chance() else self.fdp.ConsumeUnicode(self.small(0, 8))
        if kind == 5:
            return self.fdp.ConsumeFloat()
        if kind == 6:
            return None
        return self.fdp.ConsumeBytes(self.small(0, 6))

    def junk(self, depth=0):
        if depth >= 3 or self.left() < 2 or self.small(0, 2) == 0:
            return self.scalar()
        kind = self.small(0, 4)
        count = self.small(0, 5)
        items = [self.junk(depth + 1) for _ in range(count)]
        if kind == 0:
            return items
        if kind == 1:
            return tuple(items)
        if kind == 2:
            # One row repeated many times: small to build, huge to read.
            return [items] * self.pick([3, 8, 100, 5000])
        if kind == 3:
            row = items
            row.append(Index(1, clears=row))
            return row
        return {self.pick(CHESS_KEYS + TEXTS): item for item in items}

    def codes(self, low, high, width):
        return [self.small(low, high) for _ in range(width)]

    def chess_position(self):
        board = [list(row) for row in START_BOARD]
        if self.chance():
            board = [[0] * 8 for _ in range(8)]
            board[self.small(0, 7)][self.small(0, 7)] = 1
            board[self.small(0, 7)][self.small(0, 7)] = -1
        for _ in range(self.small(0, 12)):
            board[self.small(0, 7)][self.small(0, 7)] = self.small(-7, 7)
        position = {
            "board": board,
            "current_player": self.pick(["WHITE", "BLACK", "white"]),
            "white_king_castle_is_possible": self.chance(),
            "white_queen_castle_is_possible": self.chance(),
            "black_king_castle_is_possible": self.chance(),
            "black_queen_castle_is_possible": self.chance(),
        }
        if self.small(0, 5) == 0:  # a key missing, or of the wrong kind
            key = self.pick(CHESS_KEYS)
            if self.chance():
                del position[key]
            else:
                position[key] = self.junk(1)
        if self.small(0, 7) == 0:  # a board of the wrong shape
            position["board"] = [row[: self.small(0, 9)] for row in board[: self.small(0, 9)]]
        return position

    def plausible(self, class_name, parameter, engine):
        """A value of the right kind for the parameter, often a good one."""
        if parameter == "action":
            if engine is not None and self.chance():
                try:
                    actions = engine.legal_actions()
                except BaseException as error:
                    if not documented(error):
                        raise
                    actions = []
                if actions:
                    return self.pick(actions)
            return self.small(0, 1100)
        if parameter == "state" and class_name == "TictactoeEngine":
            rows = [self.codes(-2, 2, self.small(0, 4)) for _ in range(self.small(0, 5))]
            return (self.small(0, 2), rows)
        if parameter == "state":  # checkers
            width, height = self.pick([(8, 8), (8, 8), (4, 4), (10, 10), (3, 7), (0, 0)])
            rows = [self.codes(0, 6, width) for _ in range(height)]
            if self.small(0, 5) == 0 and rows:
                rows[self.small(0, len(rows) - 1)].append(self.small(0, 6))
            return (self.small(0, 2), rows)
        if parameter == "n_players":
            return self.small(0, 12)
        if parameter in ("infinite_credits", "attack"):
            return self.chance()
        if parameter == "_player":
            return self.pick(["WHITE", "BLACK", "WHITE", "BLACK", "white", "", "\x00"])
        if parameter == "_move":
            if self.chance():
                try:
                    moves = tavlix.ChessEngine().get_possible_moves(self.chess_position(), "WHITE")
                except BaseException as error:
                    if not documented(error):
                        raise
                    moves = []
                if moves:
                    return self.pick(moves)
            return self.pick(TEXTS)
        if parameter == "state_py":
            return self.chess_position()
        if parameter == "states_py":
            positions = [self.chess_position() for _ in range(self.small(0, 3))]
            return positions * self.small(1, 4)
        return self.junk()

    def arguments(self, class_name, parameters, engine):
        """Arguments for one call: mostly of the right number and kind."""
        count = len(parameters)
        roll = self.small(0, 9)
        if roll == 0:
            count = self.small(0, len(parameters) + 2)
        values = [self.plausible(class_name, p, engine) if self.small(0, 4) else self.junk()
                  for p in parameters[:count]]
        values += [self.junk() for _ in range(count - len(values))]
        kwargs = {}
        if parameters and self.chance():
            for parameter in parameters[: len(values)]:
                kwargs[parameter] = values.pop(0)
            if roll == 1:
                kwargs[self.pick(TEXTS)] = self.junk()
        return values, kwargs


# Where a call that failed the check is described. libFuzzer closes the
# target's standard error when run with -close_fd_mask=2 (the engines write
# a diagnostic line there for every fault); `keep_report_stream` keeps a
# copy of it open for this first.
report = sys.stderr


def keep_report_stream():
    global report
    report = os.fdopen(os.dup(2), "w")


def call(function, args, kwargs):
    try:
        return function(*args, **kwargs)
    except BaseException as error:
        if documented(error):
            return None
        print(f"undocumented {type(error).__name__} from {function.__qualname__}"
              f"(*{reprlib.repr(args)}, **{reprlib.repr(kwargs)}):", file=report)
        traceback.print_exc(file=report)
        report.flush()
        raise


NAMES = sorted(CLASSES)


def TestOneInput(data):
    program = Program(data)
    engines = []
    for _ in range(program.small(1, 40)):
        if program.left() == 0:
            break
        if not engines or program.small(0, 7) == 0:
            name = program.pick(NAMES)
            parameters = CLASSES[name][0]
            args, kwargs = program.arguments(name, parameters, None)
            engine = call(getattr(tavlix, name), args, kwargs)
            if engine is not None:
                engines.append((name, engine))
                del engines[:-3]
            continue
        name, engine = program.pick(engines)
        methods = CLASSES[name][1]
        method = program.pick(sorted(methods))
        args, kwargs = program.arguments(name, methods[method], engine)
        call(getattr(engine, method), args, kwargs)
