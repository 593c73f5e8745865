"""The `checkers` loader run as a program: one line of explanation, no
traceback, exit status 2, and nothing loaded under the name `__main__`."""

import os
import pathlib
import shutil
import subprocess
import sys

LOADER = pathlib.Path(__file__).parents[2] / "python" / "checkers.py"


def test_python_m_checkers_explains_itself_and_exits_2(tmp_path):
    # The loader first on the path, as an installed wheel has it; the module
    # itself wherever this run imports it from.
    shutil.copy(LOADER, tmp_path / "checkers.py")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), *sys.path]))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    result = subprocess.run([sys.executable, "-m", "checkers"], capture_output=True, text=True,
                            timeout=60, env=env, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and "import checkers" in lines[0], result.stderr
