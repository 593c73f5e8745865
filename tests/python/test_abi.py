"""One shared object for every CPython from 3.8 on: the installed
tavlix.abi3.so, copied as it is, imports and plays a full game of
tic-tac-toe under each interpreter that pyenv offers."""

import glob
import os
import re
import shutil
import subprocess

import pytest

import tavlix

GAME = """
import checkers, tavlix
engine = tavlix.TictactoeEngine()
for action in (0, 3, 1, 4, 2):
    observation, reward, done = engine.step(action)
assert (reward, done) == (1.0, True), (reward, done)
assert engine.get_state() == (5, 0, [[1, 1, 1], [-1, -1, 0], [0, 0, 0]], 0, True)
assert tavlix.__all__ == ["TictactoeEngine", "BlackjackEngine", "PokerEngine", "ChessEngine",
                          "CheckersEngine"]
assert checkers.CheckersEngine is tavlix.CheckersEngine

# The environments of tavlix_rl live in the same file (numpy is not needed
# until an observation is asked for).
import importlib.machinery, importlib.util
loader = importlib.machinery.ExtensionFileLoader("tavlix_rl._native", tavlix.__file__)
spec = importlib.util.spec_from_file_location("tavlix_rl._native", tavlix.__file__, loader=loader)
native = importlib.util.module_from_spec(spec)
loader.exec_module(native)
env = native.TictactoeEnv()
env.reset(seed=1)
for action in (0, 3, 1, 4, 2):
    env.step(action)
assert env.terminated and env.rewards == [1.0, -1.0], env.rewards
copy = native.TictactoeEnv()
copy.__setstate__(env.__reduce__()[2])
assert copy.render() == env.render() == "X | X | X\\nO | O | .\\n. | . | .\\n"
try:
    env.step(5)
except native.IllegalActionError as error:
    assert isinstance(error, ValueError)
else:
    raise AssertionError("a step after the end was accepted")
for cls in (native.BlackjackEnv, native.CheckersEnv, native.ChessEnv, native.PokerEnv):
    game = cls()
    game.reset(seed=2)
    game.step(game.legal_actions()[0])
print("played")
"""


def interpreters():
    """(version, path) of each CPython 3.8 to 3.13 installed by pyenv."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = {}
    for path in sorted(glob.glob(os.path.join(root, "versions", "3.*", "bin", "python3"))):
        match = re.search(r"versions/3\.(\d+)\.\d+/", path)
        if match and 8 <= int(match.group(1)) <= 13:
            found[f"3.{match.group(1)}"] = path
    return sorted(found.items(), key=lambda item: int(item[0].split(".")[1]))


sanitized = pytest.mark.skipif(os.environ.get("TAVLIX_SANITIZED") == "1",
                               reason="the sanitizer build needs its runtime preloaded")


@pytest.fixture(scope="module")
def module_dir(tmp_path_factory):
    """A folder holding only the shared object and the checkers loader."""
    folder = tmp_path_factory.mktemp("abi3")
    source = os.path.realpath(tavlix.__file__)
    assert source.endswith(".abi3.so")
    shutil.copy(source, folder / "tavlix.abi3.so")
    loader = os.path.join(os.path.dirname(__file__), "..", "..", "python", "checkers.py")
    shutil.copy(loader, folder / "checkers.py")
    return folder


@sanitized
def test_pyenv_offers_the_interpreters():
    versions = [version for version, _ in interpreters()]
    if not versions:
        pytest.skip("pyenv has no CPython 3.8 to 3.13 here")
    assert "3.8" in versions and "3.13" in versions, versions


@sanitized
@pytest.mark.parametrize("version, python", interpreters() or [("none", None)])
def test_same_file_plays_under_each_cpython(version, python, module_dir):
    if python is None:
        pytest.skip("pyenv has no CPython 3.8 to 3.13 here")
    result = subprocess.run([python, "-I", "-c", f"import sys; sys.path.insert(0, {str(module_dir)!r})\n" + GAME],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "played"
