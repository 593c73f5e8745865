"""`python -m tavlix_rl`: a seeded game of each kind, printed, the same on
every run; anything on its command line is refused with a usage line."""

import os
import re
import subprocess
import sys

import pytest

import tavlix_rl

HEADER = re.compile(r"^== (\w+) \((\d+) actions, (terminated|truncated); returns (.*)\)$")


def run(*arguments):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return subprocess.run([sys.executable, "-m", "tavlix_rl", *arguments], capture_output=True,
                          text=True, timeout=120, env=env)


@pytest.fixture(scope="module")
def listing():
    result = run()
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    return result.stdout


def sections(text):
    """{game: (actions, ending, returns, board lines)} of a listing."""
    found, current = {}, None
    for line in text.splitlines():
        match = HEADER.match(line)
        if match:
            name, actions, ending, returns = match.groups()
            current = found[name] = (int(actions), ending,
                                     [float(value) for value in returns.split(", ")], [])
        elif line:
            assert current is not None, f"a line before any game: {line!r}"
            current[3].append(line)
    return found


def test_plays_every_game_once_in_order(listing):
    names = [HEADER.match(line).group(1) for line in listing.splitlines() if HEADER.match(line)]
    assert names == tavlix_rl.names()


def test_the_same_listing_on_every_run(listing):
    again = run()
    assert again.returncode == 0 and again.stdout == listing


@pytest.mark.parametrize("name, players", [("tictactoe", 2), ("blackjack", 2), ("checkers", 2),
                                           ("chess", 2), ("poker", 3)])
def test_each_game_ends_with_a_board_and_a_return_per_player(listing, name, players):
    actions, ending, returns, board = sections(listing)[name]
    assert actions > 0 and board
    assert len(returns) == players
    if name in ("tictactoe", "checkers", "chess"):
        # Two-player games: +1 / -1 at the end, or 0 for both.
        assert sorted(returns) in ([-1.0, 1.0], [0.0, 0.0])
    if name == "poker":
        # One hand: chips change hands, none appear.
        assert sum(returns) <= 0 and max(returns) > 0
    if ending == "truncated":
        assert name in ("checkers", "chess") and returns == [0.0, 0.0]


@pytest.mark.parametrize("arguments", [["--help"], ["chess"], ["-x", "1"]])
def test_arguments_are_refused_with_a_usage_line(arguments):
    result = run(*arguments)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith("usage: python -m tavlix_rl")
