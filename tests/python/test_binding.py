"""The conventions every engine class shares: registration, argument
matching and conversion, access state, faults and text output."""

import os
import subprocess
import sys

import pytest

import tavlix
from junk import EngineFault, IndexOf, grown_bytes

ALL = ["TictactoeEngine", "BlackjackEngine", "PokerEngine", "ChessEngine", "CheckersEngine"]
CLASSES = [getattr(tavlix, name) for name in ALL]


def raises(kind, message, function, *args, **kwargs):
    """Asserts that the call raises exactly `kind` with exactly `message`."""
    with pytest.raises(BaseException) as caught:
        function(*args, **kwargs)
    assert type(caught.value) is kind
    assert str(caught.value) == message


def test_all_lists_the_classes_in_registration_order():
    assert tavlix.__all__ == ALL


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_objects_are_plain_final_builtins(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_take_no_attributes():
    engine = tavlix.TictactoeEngine()
    with pytest.raises(AttributeError):
        engine.anything = 1
    assert not hasattr(engine, "__dict__")


def test_engine_fault_is_a_base_exception_outside_both_modules():
    assert EngineFault.__module__ == "engine_runtime"
    assert EngineFault.__name__ == "EngineFault"
    assert EngineFault.__bases__ == (BaseException,)
    assert not issubclass(EngineFault, Exception)
    assert "EngineFault" not in dir(tavlix)


def test_engine_fault_escapes_except_exception_and_the_engine_stays_usable():
    engine = tavlix.TictactoeEngine()
    with pytest.raises(EngineFault) as caught:
        try:
            engine.step(9)
        except Exception:  # must not catch it
            pytest.fail("EngineFault was caught as an Exception")
    assert caught.value.args == ("index out of bounds: the len is 3 but the index is 3",)
    assert engine.step(0)[2] is False


def test_fault_diagnostic_names_the_source_place(capfd):
    with pytest.raises(EngineFault):
        tavlix.TictactoeEngine().step(30)
    err = capfd.readouterr().err
    assert "index out of bounds: the len is 3 but the index is 10" in err
    assert "src/gato/" in err


def test_constructor_without_parameters_ignores_arguments():
    assert tavlix.TictactoeEngine(1, "x", key=None).to_play() == 1


STEP = tavlix.TictactoeEngine.step

MATCHING = [
    ((1, 2), {}, "TictactoeEngine.step() takes 1 positional arguments but 2 were given"),
    ((1, 2, 3), {}, "TictactoeEngine.step() takes 1 positional arguments but 3 were given"),
    ((1,), {"action": 1}, "TictactoeEngine.step() got multiple values for argument 'action'"),
    ((), {"a": 1}, "TictactoeEngine.step() got an unexpected keyword argument 'a'"),
    ((), {"action": 1, "a": 1}, "TictactoeEngine.step() got an unexpected keyword argument 'a'"),
    ((), {}, "TictactoeEngine.step() missing 1 required positional argument: 'action'"),
    # Whole names are compared and named, embedded NULs and lone surrogates too.
    ((), {"action\x00junk": 4},
     "TictactoeEngine.step() got an unexpected keyword argument 'action\x00junk'"),
    ((4,), {"action\x00": 4},
     "TictactoeEngine.step() got an unexpected keyword argument 'action\x00'"),
    ((), {"\udc80": 4}, "TictactoeEngine.step() got an unexpected keyword argument '\udc80'"),
]


@pytest.mark.parametrize("args, kwargs, message", MATCHING)
def test_argument_matching_messages(args, kwargs, message):
    raises(TypeError, message, tavlix.TictactoeEngine().step, *args, **kwargs)


def test_constructor_with_parameters_names_new():
    raises(TypeError, "BlackjackEngine.__new__() missing 1 required positional argument: 'n_players'",
           tavlix.BlackjackEngine)


def test_keyword_alone_works_like_position():
    engine = tavlix.TictactoeEngine()
    engine.step(action=4)
    assert engine.legal_actions() == [0, 1, 2, 3, 5, 6, 7, 8]


CONVERSIONS = [
    ("x", TypeError, "argument 'action': 'str' object cannot be interpreted as an integer"),
    (1.0, TypeError, "argument 'action': 'float' object cannot be interpreted as an integer"),
    (None, TypeError, "argument 'action': 'NoneType' object cannot be interpreted as an integer"),
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
]


@pytest.mark.parametrize("value, kind, message", CONVERSIONS, ids=repr)
def test_unsigned_argument_conversion(value, kind, message):
    raises(kind, message, tavlix.TictactoeEngine().step, value)


@pytest.mark.parametrize("value, cell", [(True, 1), (False, 0), (IndexOf(8), 8), (2**64 - 1, None)])
def test_integral_objects_are_read_through_index(value, cell):
    engine = tavlix.TictactoeEngine()
    if cell is None:
        with pytest.raises(EngineFault):
            engine.step(value)
    else:
        engine.step(value)
        assert cell not in engine.legal_actions()


STATES = [
    ([0, []], TypeError, "argument 'state': 'list' object cannot be converted to 'PyTuple'"),
    ((0, [], 1), ValueError, "Expected tuple of length 2, but got tuple of length 3."),
    ((256, []), OverflowError, "out of range integral type conversion attempted"),
    ((-1, []), OverflowError, "out of range integral type conversion attempted"),
    ((2**64, []), OverflowError, "Python int too large to convert to C long"),
    ((0, 5), TypeError, "argument 'state': 'int' object cannot be converted to 'Sequence'"),
    ((0, {1: 2}), TypeError, "argument 'state': 'dict' object cannot be converted to 'Sequence'"),
    ((0, [[1, "x"]]), TypeError, "argument 'state': 'str' object cannot be interpreted as an integer"),
    ((0, [[2**63]]), OverflowError, "Python int too large to convert to C long"),
    # A small board is read whole even past an entry off the board.
    ((0, [[1, 0, 0, 0], [1, "x"]]), TypeError,
     "argument 'state': 'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("state, kind, message", STATES, ids=repr)
def test_nested_conversion_reports_the_innermost_failure_once(state, kind, message):
    engine = tavlix.TictactoeEngine()
    engine.step(4)
    raises(kind, message, engine.set_state, state)
    assert engine.get_state()[0] == 1  # untouched


def test_any_sequence_serves_as_a_list():
    engine = tavlix.TictactoeEngine()
    engine.set_state((0, ((1, -1), range(0), [0, 0, 1])))
    assert engine.get_state()[2] == [[1, -1, 0], [0, 0, 0], [0, 0, 1]]


def test_no_argument_method_refuses_arguments_itself():
    with pytest.raises(TypeError):
        tavlix.TictactoeEngine().legal_actions(1)


class Reentrant:
    """An action whose __index__ calls back into the engine being stepped."""

    def __init__(self, engine, method):
        self.engine, self.method = engine, method

    def __index__(self):
        getattr(self.engine, self.method)()
        return 0


@pytest.mark.parametrize("method, message", [
    ("legal_actions", "Already mutably borrowed"),
    ("reset", "Already borrowed"),
])
def test_reentrant_use_is_refused_and_access_is_given_back(method, message):
    engine = tavlix.TictactoeEngine()
    raises(RuntimeError, message, engine.step, Reentrant(engine, method))
    assert engine.legal_actions() == list(range(9))
    engine.step(0)  # exclusive access is free again


def test_results_are_fresh_objects():
    engine = tavlix.TictactoeEngine()
    actions = engine.legal_actions()
    actions.append(99)
    board = engine.get_state()[2]
    board[0][0] = 99
    assert engine.legal_actions() == list(range(9))
    assert engine.get_state()[2][0][0] == 0
    assert engine.reset() is not engine.reset()


def test_printing_bypasses_sys_stdout(capfd, monkeypatch):
    import io

    seen = io.StringIO()
    monkeypatch.setattr(sys, "stdout", seen)
    tavlix.TictactoeEngine().print()
    assert seen.getvalue() == ""
    assert capfd.readouterr().out == ". | . | .\n" * 3


def test_failed_stdout_write_is_an_engine_fault():
    code = (
        "import os, tavlix\n"
        "os.close(1)\n"
        "try:\n"
        "    tavlix.TictactoeEngine().print()\n"
        "except BaseException as e:\n"
        "    os.write(2, (type(e).__name__ + ': ' + str(e)).encode())\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert "EngineFault: failed printing to stdout: Bad file descriptor" in result.stderr


# An instance handed out by a replaced __new__ has no engine: every method
# refuses it with TypeError and freeing it touches nothing. Classes are
# changed for good here, so this runs in a process of its own.
NEVER_BUILT = r"""
import tavlix
for name in tavlix.__all__:
    cls = getattr(tavlix, name)
    methods = sorted(m for m in dir(cls) if not m.startswith("_"))
    cls.__new__ = staticmethod(lambda cls, *args, **kwargs: object.__new__(cls))
    for method in methods:
        instance = cls()
        try:
            getattr(instance, method)()
            print(name, method, "answered")
        except BaseException as error:
            print(name, method, type(error).__name__, error)
        del instance
print("done")
"""


def test_instances_never_constructed_are_refused_by_every_method():
    result = subprocess.run([sys.executable, "-c", NEVER_BUILT], capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    lines = result.stdout.split("\n")[:-1]
    assert lines[-1:] == ["done"], result.stderr
    per_class = {name: [line for line in lines if line.startswith(name + " ")] for name in ALL}
    for name, seen in per_class.items():
        assert len(seen) >= 5, (name, seen)
        for line in seen:
            method = line.split()[1]
            assert line == (f"{name} {method} TypeError '{name}' object has no engine: "
                            f"it was not created by {name}()")


def test_checkers_module_comes_from_the_same_file():
    import checkers

    assert os.path.realpath(checkers.__file__) == os.path.realpath(tavlix.__file__)
    assert checkers.__all__ == ["CheckersEngine"]
    assert checkers.CheckersEngine is tavlix.CheckersEngine


def _tictactoe_round():
    engine = tavlix.TictactoeEngine()
    for action in (0, 3, 1, 4, 2):
        engine.step(action)
    engine.get_state()
    engine.set_state((1, [[1, -1, 0]]))
    for bad in (9, "x", -1):
        try:
            engine.step(bad)
        except (EngineFault, TypeError, OverflowError):
            pass
    try:
        engine.set_state([1])
    except TypeError:
        pass


def test_calls_and_their_errors_leak_nothing():
    assert grown_bytes(_tictactoe_round) < 20_000


class Clearing:
    """An entry whose __index__ empties the list being read."""

    def __init__(self, target):
        self.target = target

    def __index__(self):
        self.target.clear()
        return 1


def test_a_list_emptied_by_its_own_entry_while_read_is_read_safely():
    engine = tavlix.TictactoeEngine()
    row = [0, 0, 0]
    row[0] = Clearing(row)
    engine.set_state((0, [row]))
    # Reading stops where the list now ends, as iteration over it would.
    assert engine.get_state()[2][0] == [1, 0, 0]
