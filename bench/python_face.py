"""Runs every Python-face benchmark in this folder (`<engine>_py.py`), each
comparing the module with a plain-Python implementation of the same rules
side by side, and prints their ratios."""

import glob
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
failed = False
for script in sorted(glob.glob(os.path.join(here, "*_py.py"))):
    result = subprocess.run([sys.executable, script, *sys.argv[1:]])
    failed |= result.returncode != 0
sys.exit(1 if failed else 0)
