import os
import sys

# The tests import the module as installed, or from a build tree named by
# TAVLIX_BUILD_DIR (the sanitizer run uses that), never from the sources.
_build = os.environ.get("TAVLIX_BUILD_DIR")
if _build:
    sys.path.insert(0, _build)
sys.path.insert(0, os.path.dirname(__file__))


def pytest_sessionfinish(session, exitstatus):
    # Under LeakSanitizer the process exit status reports the interpreter's
    # own leftovers; the test run's status is kept here instead.
    path = os.environ.get("TAVLIX_EXIT_STATUS_FILE")
    if path:
        with open(path, "w") as status:
            status.write(str(int(exitstatus)))
