import os
import sys

# The tests import the module as installed, or from a build tree named by
# TAVLIX_BUILD_DIR (the sanitizer run uses that), never from the sources.
_build = os.environ.get("TAVLIX_BUILD_DIR")
if _build:
    sys.path.insert(0, _build)
sys.path.insert(0, os.path.dirname(__file__))
