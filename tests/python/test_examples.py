"""The demo plays every engine to the end and prints each game."""

import os
import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).parents[2] / "examples" / "demo.py"


def test_demo_plays_all_five_engines():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    if "ASAN_OPTIONS" in env:
        # Under the sanitizers the interpreter's own leftovers at exit would
        # set the exit status; the module's leaks are judged in this process.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    result = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True,
                            timeout=300, env=env)
    assert result.returncode == 0, result.stderr
    headers = [line for line in result.stdout.splitlines() if line.startswith("=== ")]
    assert headers == ["=== tic-tac-toe ===", "=== blackjack ===", "=== poker ===",
                       "=== chess ===", "=== checkers ==="]
    # Boards that the engines print straight to standard output arrive in
    # order with Python's own lines.
    tictactoe = result.stdout.split("=== blackjack ===")[0]
    assert tictactoe.index("winner:") > tictactoe.index(" | ")
