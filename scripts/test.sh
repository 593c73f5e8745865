#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites of the cores, the
# Python suite against the installed module (including the stable-ABI check
# under every CPython that pyenv offers), then both suites again with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the batch driver's
# C++ test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh g++ libgtest-dev libbenchmark-dev
export PATH="$PWD/.venv/bin:$PATH"
# tavlix_rl.ray's tests need Ray, the package of the `ray` extra.
python -c "import ray" 2>/dev/null || python -m pip install -q ray
python -c "import ray"

echo "== C++ tests (release, warnings as errors)"
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release --progress

echo "== ThreadSanitizer: the batch driver and its worker pool"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
# Without address-space randomisation: ThreadSanitizer's fixed memory
# layout clashes with the randomised mappings of some kernels.
TSAN_OPTIONS="halt_on_error=1" setarch "$(uname -m)" -R build/tsan/tests/cpp/rl_vector_test --gtest_brief=1

echo "== Python tests against the installed module"
(cd tests/python && python -m pytest -q -p no:cacheprovider .)

echo "== Sanitizers: C++ and Python tests with ASan and UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan --progress
# The interpreter links neither runtime: ASan must come first, and the C++
# runtime beside it, so that ASan's exception interceptor finds it.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# The interpreter itself leaves memory behind at exit, and LeakSanitizer
# then replaces the exit status; so pytest records its own status in a
# file, the reports go to files, and only leaks allocated from the module
# count. Any other sanitizer error stops the run and shows in the same files.
logs=$(mktemp -d)
(cd tests/python &&
  TAVLIX_BUILD_DIR="$PWD/../../build/asan/src/binding" TAVLIX_SANITIZED=1 \
  TAVLIX_EXIT_STATUS_FILE="$logs/pytest-status" \
  ASAN_OPTIONS="detect_leaks=1:log_path=$logs/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan" \
  LD_PRELOAD="$preload" python -m pytest -q -p no:cacheprovider .) || true
python scripts/check_leaks.py "$logs/"
if [ "$(cat "$logs/pytest-status" 2>/dev/null)" != "0" ]; then
  echo "the Python tests failed under the sanitizers"
  exit 1
fi
echo "== all tests passed"
