"""The module inside a real process: fresh random draws after fork(),
signals answered during long calls, and a blocked standard output that
neither swallows Ctrl-C nor holds the interpreter lock."""

import os
import signal
import subprocess
import sys
import time

import pytest

import tavlix

CHILD_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))


def run_python(code, *args, timeout=60):
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                          env=CHILD_ENV, timeout=timeout)


# ---------------------------------------------------------------- fork

DEALS = """
import multiprocessing, os, sys, tavlix

def deal(_=None):
    engine = tavlix.PokerEngine(2, True)
    hands = []
    for _ in range(3):
        engine.reset()
        hands.append(engine.get_state_a()[1][0]["hand"]["cards"])
    return repr(hands)

deal()  # seeds this thread's generator before any fork
if sys.argv[1] == "fork":
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        # The child forks once more: a grandchild must not repeat either.
        inner = os.fork()
        os.write(w, (deal() + "\\n").encode())
        if inner:
            os.waitpid(inner, 0)
        os._exit(0)
    os.close(w)
    os.waitpid(pid, 0)
    with os.fdopen(r) as pipe:
        seen = pipe.read().split("\\n")[:-1]
    seen.append(deal())
else:
    with multiprocessing.get_context("fork").Pool(4) as pool:
        seen = pool.map(deal, range(8), chunksize=1)
print("\\n".join(seen))
"""


@pytest.mark.parametrize("how, processes", [("fork", 3), ("pool", 8)])
def test_processes_forked_after_a_draw_deal_different_cards(how, processes):
    result = run_python(DEALS, how)
    seen = result.stdout.split("\n")[:-1]
    assert len(seen) == processes, result.stderr
    # Three hands of two cards each: a repeat by chance is out of reach.
    assert len(set(seen)) == processes, seen


# ------------------------------------------------------- long arguments

class Alarm(Exception):
    pass


@pytest.fixture
def alarm():
    """Arms a one-shot timer whose handler runs `action`; disarms after."""
    previous = signal.getsignal(signal.SIGALRM)

    def arm(seconds, action):
        signal.signal(signal.SIGALRM, lambda signum, frame: action())
        signal.setitimer(signal.ITIMER_REAL, seconds)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def test_a_long_history_is_read_answering_signals(alarm):
    from test_chess import position

    start = position()
    history = [start] * 300_000
    engine = tavlix.ChessEngine()

    handled = []
    began = time.monotonic()
    alarm(0.05, lambda: handled.append(time.monotonic()))
    assert engine.is_game_over(history, start, "WHITE") == 3
    took = time.monotonic() - began
    # The handler ran early in the call, not once the call had returned.
    assert handled and handled[0] - began < took / 2

    def interrupt():
        raise Alarm("stop")

    began = time.monotonic()
    alarm(0.05, interrupt)
    with pytest.raises(Alarm):
        engine.is_game_over(history, start, "WHITE")
    assert time.monotonic() - began < took / 2
    # The engine object is free for the next call.
    assert engine.is_game_over([], start, "WHITE") == 0


# ------------------------------------------------- blocked standard output

BLOCKED = r"""
import os, signal, sys, threading, time, tavlix

kind = sys.argv[1]
board = b". | . | .\n" * 3
r, w = os.pipe()
drained = bytearray()

def drain():
    while not drained.endswith(board):
        drained.extend(os.read(r, 1 << 16))

class Raised(Exception):
    pass

def raising(signum, frame):
    raise Raised("from the handler")

signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGUSR1, raising if kind == "raising" else
              lambda signum, frame: threading.Thread(target=drain).start())

os.set_blocking(w, False)
try:
    while True:
        os.write(w, b"x" * 65536)
except BlockingIOError:
    pass
os.set_blocking(w, True)
os.dup2(w, 1)

ticks = 0
def tick():
    global ticks
    while True:
        ticks += 1
        time.sleep(0.001)
threading.Thread(target=tick, daemon=True).start()

os.write(2, b"blocked\n")
start = time.monotonic()
try:
    tavlix.TictactoeEngine().print()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
elapsed = time.monotonic() - start
if outcome == "returned":
    while threading.active_count() > 2:
        time.sleep(0.01)
    outcome += " with the board" if drained.endswith(board) else " without the board"
os.write(2, f"{outcome};{elapsed:.3f};{ticks}\n".encode())
"""


@pytest.mark.parametrize("kind, sent, outcome", [
    ("ctrl-c", signal.SIGINT, "KeyboardInterrupt"),
    ("raising", signal.SIGUSR1, "Raised"),
    ("draining", signal.SIGUSR1, "returned with the board"),
])
def test_a_print_blocked_on_a_full_pipe_answers_signals_and_lets_threads_run(kind, sent, outcome):
    child = subprocess.Popen([sys.executable, "-c", BLOCKED, kind], stderr=subprocess.PIPE,
                             text=True, env=CHILD_ENV)
    try:
        assert child.stderr.readline() == "blocked\n"
        time.sleep(0.5)
        child.send_signal(sent)
        _, err = child.communicate(timeout=20)
    finally:
        child.kill()
        child.wait()
    seen, elapsed, ticks = err.strip().split("\n")[-1].split(";")
    assert seen == outcome
    # Blocked for the half second before the signal, and not much longer.
    assert float(elapsed) < 5
    # Another thread kept running meanwhile (a tick a millisecond or so).
    assert int(ticks) > 50
