import importlib.util
import os
import pathlib
import sys

import pytest
from hypothesis import HealthCheck, settings

# Junk tests draw nested values of every kind; under the sanitizers they run
# several times slower. Neither is a fault of the code under test.
settings.register_profile(
    "tavlix", suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.load_profile("tavlix")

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


@pytest.fixture
def load_example():
    """Loads a script of examples/ as a module, so a test can run its main."""

    def load(name):
        path = pathlib.Path(__file__).parents[2] / "examples" / f"{name}.py"
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module

    return load
