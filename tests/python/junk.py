"""Shared harness for throwing junk at an engine class.

Every method of every engine must answer any Python value with one of the
documented errors (TypeError, ValueError, OverflowError, RuntimeError,
EngineFault, or whatever the argument's own __index__ raises), never with a
crash, a hang or another exception type. An engine's test file describes
its class as a table of method names and parameter names and hands it to
`run_junk_calls` from a Hypothesis test.
"""

import gc
import tracemalloc

from hypothesis import strategies as st

import tavlix


class IndexRaised(Exception):
    """Raised by the __index__ of `RaisingIndex`; must come out unchanged."""


class RaisingIndex:
    def __index__(self):
        raise IndexRaised("index refused")

    def __repr__(self):
        return "RaisingIndex()"


class IndexOf:
    """An object that is an integer only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexOf({self.value})"


def _engine_fault_class():
    try:
        tavlix.TictactoeEngine().step(99)
    except BaseException as fault:  # EngineFault is not reachable by name
        return type(fault)
    raise AssertionError("step(99) did not fault")


EngineFault = _engine_fault_class()
DOCUMENTED = (TypeError, ValueError, OverflowError, RuntimeError, IndexRaised, EngineFault)

small_ints = st.integers(min_value=-3, max_value=40)
scalars = st.one_of(
    st.none(),
    st.booleans(),
    small_ints,
    st.integers(min_value=-(2**70), max_value=2**70),
    st.sampled_from([255, 256, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**63), -(2**63) - 1]),
    st.floats(allow_nan=True),
    st.text(max_size=6),
    st.sampled_from(["WHITE", "BLACK", "e2e4", "e7e5", "", "é", "CASTLE_KING_SIDE_WHITE"]),
    st.binary(max_size=6),
    st.builds(RaisingIndex),
    st.builds(IndexOf, small_ints),
    st.just(object()),
)


def values(extra=None):
    """Random Python values of many types, nested a few levels deep.
    `extra` adds engine-specific shapes (plausible dicts, say) so that calls
    get past the first conversion now and then."""
    leaves = scalars if extra is None else st.one_of(scalars, extra)
    return st.recursive(
        leaves,
        lambda inner: st.one_of(
            st.lists(inner, max_size=5),
            st.tuples(inner),
            st.tuples(inner, inner),
            st.tuples(inner, inner, inner),
            st.dictionaries(st.text(max_size=4), inner, max_size=4),
        ),
        max_leaves=12,
    )


def call_documented(function, *args, **kwargs):
    """Calls `function`; returns its result, or None if it raised one of the
    documented errors. Anything else fails the test."""
    try:
        return function(*args, **kwargs)
    except DOCUMENTED:
        return None


def run_junk_calls(data, make_engine, methods, extra=None, max_calls=6):
    """Draws an engine and a short sequence of calls on it, each with junk
    arguments passed by position or keyword, sometimes too many or too few.

    `methods` maps each method name to its tuple of parameter names."""
    engine = make_engine()
    junk = values(extra)
    names = sorted(methods)
    for _ in range(data.draw(st.integers(1, max_calls), label="calls")):
        name = data.draw(st.sampled_from(names), label="method")
        parameters = methods[name]
        count = data.draw(st.integers(0, len(parameters) + 1), label="argument count")
        args = [data.draw(junk, label="argument") for _ in range(count)]
        kwargs = {}
        if parameters and data.draw(st.booleans(), label="by keyword"):
            for parameter in parameters[: len(args)]:
                kwargs[parameter] = args.pop(0)
        call_documented(getattr(engine, name), *args, **kwargs)


def run_junk_construction(data, engine_class, parameters, extra=None):
    """Constructs `engine_class` from junk arguments; a successful
    construction must leave a usable object."""
    junk = values(extra)
    count = data.draw(st.integers(0, len(parameters) + 1), label="argument count")
    args = [data.draw(junk, label="argument") for _ in range(count)]
    return call_documented(engine_class, *args)


def grown_bytes(action, repeat=2000):
    """Memory that stays allocated after calling `action` many times, once
    the interpreter has settled; a reference leaked per call shows here.
    A few calls first let caches and free lists fill, so what is counted is
    growth per call, not the first calls' settling. Two runs of `repeat`
    calls are measured and the smaller growth kept: a leak per call grows
    both, while the interpreter's own one-off settling (a cache or table
    that grows once, at a moment that depends on everything run before in
    the process) lands in one of them at most."""
    for _ in range(20):
        action()
    gc.collect()
    return min(_growth(action, repeat) for _ in range(2))


def _growth(action, repeat):
    tracemalloc.start()
    try:
        before = tracemalloc.take_snapshot()
        for _ in range(repeat):
            action()
        gc.collect()
        after = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    return sum(stat.size_diff for stat in after.compare_to(before, "filename"))
