"""The type stubs shipped beside the module say what the runtime does.

The classes carry no signatures, so stubtest can only compare names. These
tests read the stub source and hold it against the runtime: each method's
parameter names, order and defaults through the binding's own argument
messages, and each result, over played games, against the stub's return
annotation (exact types: a bool where an int is promised is a fault)."""

import ast
import importlib.util
import pathlib
import random
import sys
import typing

import pytest

import tavlix

STUBS = pathlib.Path(__file__).parents[2] / "python"
TAVLIX_STUB = STUBS / "tavlix-stubs" / "__init__.pyi"
CHECKERS_STUB = STUBS / "checkers-stubs" / "__init__.pyi"


def load_stub():
    """The stub source run as a module, so its annotations can be resolved."""
    spec = importlib.util.spec_from_loader("_tavlix_stub", loader=None)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    # A stub's annotations are never evaluated where they stand: forward
    # references to the classes are normal there.
    source = "from __future__ import annotations\n" + TAVLIX_STUB.read_text()
    exec(compile(source, str(TAVLIX_STUB), "exec"), module.__dict__)
    return module


STUB = load_stub()
TREE = ast.parse(TAVLIX_STUB.read_text())
CLASSES = {node.name: node for node in TREE.body
           if isinstance(node, ast.ClassDef) and not node.name.startswith("_")}


def stub_methods(class_name):
    """{method name: ast node} of one stub class, `__new__` included."""
    return {node.name: node for node in CLASSES[class_name].body
            if isinstance(node, ast.FunctionDef)}


def parameters(node):
    """[(name, default source or None)] after self/cls."""
    args = node.args.args[1:]
    defaults = [None] * (len(args) - len(node.args.defaults)) + node.args.defaults
    return [(arg.arg, None if default is None else ast.unparse(default))
            for arg, default in zip(args, defaults)]


def conforms(value, hint, where="result"):
    """Asserts that `value` has exactly the shape of the annotation `hint`."""
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if hint is None or hint is type(None):
        assert value is None, where
    elif typing.is_typeddict(hint):
        assert type(value) is dict, where
        hints = typing.get_type_hints(hint)
        # Results are built whole: every key of the type, no other.
        assert set(value) == set(hints), where
        for key, item in value.items():
            conforms(item, hints[key], f"{where}[{key!r}]")
    elif origin is list:
        assert type(value) is list, where
        for index, item in enumerate(value):
            conforms(item, args[0], f"{where}[{index}]")
    elif origin is tuple:
        assert type(value) is tuple and len(value) == len(args), where
        for index, (item, item_hint) in enumerate(zip(value, args)):
            conforms(item, item_hint, f"{where}[{index}]")
    elif isinstance(hint, type) and hint in (int, float, bool, str):
        assert type(value) is hint, f"{where}: {type(value).__name__} is not {hint.__name__}"
    else:
        raise AssertionError(f"{where}: no rule for the annotation {hint!r}")


class Checked:
    """Calls methods of an engine and checks each result against the stub."""

    def __init__(self, engine, called):
        self.engine = engine
        self.name = type(engine).__name__
        self.called = called

    def __call__(self, method, *args, **kwargs):
        result = getattr(self.engine, method)(*args, **kwargs)
        hint = typing.get_type_hints(getattr(getattr(STUB, self.name), method))["return"]
        conforms(result, hint, f"{self.name}.{method}()")
        self.called.add((self.name, method))
        return result


def test_stub_lists_the_runtime_classes_in_order():
    assert STUB.__all__ == tavlix.__all__ == list(CLASSES)


def test_checkers_stub_reexports_the_tavlix_class():
    tree = ast.parse(CHECKERS_STUB.read_text())
    imports = [node for node in tree.body if isinstance(node, ast.ImportFrom)]
    assert [(node.module, [(a.name, a.asname) for a in node.names]) for node in imports] == [
        ("tavlix", [("CheckersEngine", "CheckersEngine")])]


def test_every_method_has_a_one_line_docstring():
    for class_name in CLASSES:
        for name, node in stub_methods(class_name).items():
            doc = ast.get_docstring(node)
            assert doc and "\n" not in doc, f"{class_name}.{name}"


@pytest.mark.parametrize("class_name", list(CLASSES))
def test_stub_methods_are_the_runtime_methods(class_name):
    runtime = {name for name in vars(getattr(tavlix, class_name)) if not name.startswith("__")}
    assert set(stub_methods(class_name)) - {"__new__"} == runtime


def method_parameter_cases():
    for class_name in CLASSES:
        for name, node in stub_methods(class_name).items():
            if name != "__new__":
                yield pytest.param(class_name, name, parameters(node), id=f"{class_name}.{name}")


def an_engine(class_name):
    cls = getattr(tavlix, class_name)
    arguments = {"BlackjackEngine": (1,), "PokerEngine": (3, False)}.get(class_name, ())
    return cls(*arguments)


@pytest.mark.parametrize("class_name, method, params", list(method_parameter_cases()))
def test_parameter_names_order_and_defaults_match(class_name, method, params):
    bound = getattr(an_engine(class_name), method)
    qualified = f"{class_name}.{method}()"
    if not params:
        # Registered in the interpreter's no-argument form, or matched by
        # the binding with no parameter: either way one argument is refused.
        with pytest.raises(TypeError):
            bound(None)
        return
    required = [name for name, default in params if default is None]
    # The binding names the missing parameters in order, in quotes.
    with pytest.raises(TypeError) as missing:
        bound()
    for name in required:
        assert f"'{name}'" in str(missing.value)
    assert str(missing.value).startswith(f"{qualified} missing {len(required)} required")
    # It counts the parameters, and the optional ones apart.
    with pytest.raises(TypeError) as surplus:
        bound(*[None] * (len(params) + 1))
    count = (f"{len(params)}" if len(required) == len(params)
             else f"from {len(required)} to {len(params)}")
    assert f"takes {count} positional arguments" in str(surplus.value)
    # Every name is accepted as a keyword; conversion then starts with the first.
    with pytest.raises(TypeError) as converted:
        bound(**{name: None for name, _ in params})
    assert str(converted.value).startswith(f"argument '{params[0][0]}'")


@pytest.mark.parametrize("class_name, params", [
    ("TictactoeEngine", None), ("ChessEngine", None), ("CheckersEngine", None),
    ("BlackjackEngine", ["n_players"]), ("PokerEngine", ["n_players", "infinite_credits"]),
])
def test_constructor_parameters_match(class_name, params):
    node = stub_methods(class_name)["__new__"]
    cls = getattr(tavlix, class_name)
    if params is None:
        # Accepts and ignores anything.
        assert node.args.vararg and node.args.kwarg and not node.args.args[1:]
        cls(1, "x", key=None)
        return
    assert [name for name, _ in parameters(node)] == params
    with pytest.raises(TypeError) as missing:
        cls()
    assert str(missing.value).startswith(f"{class_name}.__new__() missing {len(params)}")
    assert all(f"'{name}'" in str(missing.value) for name in params)


def start_position():
    board = [[-3, -5, -4, -2, -1, -4, -5, -3], [-6] * 8, [0] * 8, [0] * 8,
             [0] * 8, [0] * 8, [6] * 8, [3, 5, 4, 2, 1, 4, 5, 3]]
    rights = dict.fromkeys(["white_king_castle_is_possible", "white_queen_castle_is_possible",
                            "black_king_castle_is_possible", "black_queen_castle_is_possible"],
                           True)
    return {"board": board, "current_player": "WHITE", **rights}


def play_tictactoe(rng, called):
    call = Checked(tavlix.TictactoeEngine(), called)
    for _ in range(20):
        call("reset")
        done = False
        while not done:
            call("get_state"), call("to_play"), call("expert_action")
            _, reward, done = call("step", rng.choice(call("legal_actions")))
    call("print")
    call("set_state", (1, [[1, -1, 0], [0, 1, 0]]))


def play_blackjack(rng, called):
    call = Checked(tavlix.BlackjackEngine(3), called)
    for _ in range(20):
        call("reset")
        done = False
        while not done:
            call("get_state"), call("to_play"), call("get_total_players")
            _, reward, done = call("step", rng.choice(call("legal_actions")))


def play_poker(rng, called):
    call = Checked(tavlix.PokerEngine(4, True), called)
    call("reset")
    hands = 0
    while hands < 10:
        call("get_state_a"), call("get_state_b"), call("to_play"), call("get_total_players")
        _, reward, done = call("step", rng.choice(call("legal_actions")))
        hands += done


def play_checkers(rng, called):
    call = Checked(tavlix.CheckersEngine(), called)
    for _ in range(5):
        call("reset")
        for _ in range(300):
            call("get_state"), call("to_play")
            _, reward, done = call("step", rng.choice(call("legal_actions")))
            if done:
                break
    call("print")
    call("set_state", (0, [[1, 0, 0], [0, 3, 0], [0, 0, 0]]))


ATTACK_DEFAULT = ast.literal_eval(
    dict(parameters(stub_methods("ChessEngine")["get_possible_moves"]))["attack"])


def play_chess(rng, called):
    call = Checked(tavlix.ChessEngine(), called)
    state, player, history = start_position(), "WHITE", []
    for _ in range(80):
        call("get_possible_moves", state, player, attack=True)
        call("get_castle_moves", state, player)
        call("update_state", state)
        moves = call("get_possible_moves", state, player)
        # Leaving `attack` out is the same as passing the stub's default.
        assert moves == call("get_possible_moves", state, player, ATTACK_DEFAULT)
        history.append(state)
        state = call("next_state", state, player, rng.choice(moves))
        player = state["current_player"]
        if call("is_game_over", history, state, player):
            break


def test_results_have_the_stubs_return_types():
    rng = random.Random(11)
    called = set()
    for play in (play_tictactoe, play_blackjack, play_poker, play_checkers, play_chess):
        play(rng, called)
    # Every method of the stub had its result checked.
    declared = {(class_name, name) for class_name in CLASSES
                for name in stub_methods(class_name) if name != "__new__"}
    assert called == declared


@pytest.mark.parametrize("value, hint, fits", [
    (True, int, False),
    (1, float, False),
    ([1, 2], list[int], True),
    ([1, True], list[int], False),
    ((1, 2.0, False), tuple[int, float, bool], True),
    ([1, 2.0, False], tuple[int, float, bool], False),
    ({"cards": [2]}, STUB._PokerHand, True),
    ({"cards": [2], "extra": 0}, STUB._PokerHand, False),
])
def test_the_shape_check_itself_tells_shapes_apart(value, hint, fits):
    if fits:
        conforms(value, hint)
    else:
        with pytest.raises(AssertionError):
            conforms(value, hint)
