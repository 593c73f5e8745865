#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites of the cores, the
# Python suite against the installed module (including the stable-ABI check
# under every CPython that pyenv offers), then both suites again with
# AddressSanitizer and UndefinedBehaviorSanitizer, the batch driver's C++
# test under ThreadSanitizer, a reference-count check under the debug
# interpreter and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage reports its own elapsed time and the total so far, so that a
# slow stage shows in the log of any run, CI's included.
started=$SECONDS
stage_started=$SECONDS
stage_name=""
stage_done() {
  [ -z "$stage_name" ] ||
    printf '== %s: %s %dm%02ds (total %dm%02ds)\n' "$stage_name" "${1:-done in}" \
      $(((SECONDS - stage_started) / 60)) $(((SECONDS - stage_started) % 60)) \
      $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
}
stage() {
  stage_done
  stage_name=$1
  stage_started=$SECONDS
  echo "== $1"
}
# A failing stage reports its time too.
trap '[ $? -eq 0 ] || stage_done "failed after"' EXIT

stage "Set-up: system packages, the virtual environment, the module"
scripts/setup.sh g++ libgtest-dev libbenchmark-dev clang-16 python3.11-dbg
# The libraries whose environments tavlix_rl offers (the extras
# tavlix[gymnasium] and tavlix[pettingzoo]), for the tests of those.
.venv/bin/python -m pip install -q "gymnasium>=1.0" "pettingzoo[classic]>=1.24"
export PATH="$PWD/.venv/bin:$PATH"
# tavlix_rl.ray's tests need Ray, the package of the `ray` extra.
python -c "import ray" 2>/dev/null || python -m pip install -q ray
python -c "import ray"

stage "C++ tests (release, warnings as errors)"
cmake --preset release >/dev/null
cmake --build --preset release
# Each test case runs as a process of its own, so they run side by side,
# as many as there are cores to run them.
ctest --preset release --progress -j "$(nproc)"

stage "ThreadSanitizer: the batch driver and its worker pool"
# The preset builds only this test, at -O1: every memory access the code
# makes is still there for ThreadSanitizer to check, and it builds faster.
cmake --preset tsan >/dev/null
cmake --build --preset tsan
# Without address-space randomisation: ThreadSanitizer's fixed memory
# layout clashes with the randomised mappings of some kernels.
TSAN_OPTIONS="halt_on_error=1" setarch "$(uname -m)" -R build/tsan/tests/cpp/rl_vector_test --gtest_brief=1

stage "Python tests against the installed module"
(cd tests/python && python -m pytest -q -p no:cacheprovider .)

stage "Types: the stubs against the runtime, tavlix_rl and the examples under mypy --strict"
python -m pip install -q "mypy>=1.10"
(cd "$(mktemp -d)" && python -m mypy.stubtest tavlix checkers)
python -m mypy --strict --cache-dir=/dev/null python/tavlix_rl examples

stage "Documentation: the site, built in strict mode (any warning fails)"
python -m pip install -q "mkdocs>=1.6,<2"
mkdocs build --strict --quiet

stage "Sanitizers: C++ and Python tests with ASan and UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan --progress -j "$(nproc)"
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
# sys.gettotalrefcount() of a debug interpreter means nothing for the module
# as installed: built against the stable ABI, its reference-count macros
# never update the debug total. The check uses a build that keeps it (the
# refdebug preset, Py_REF_DEBUG as the debug headers set it) and requires
# a steady total over thousands of calls of every method, errors included.
stage "Reference counts under the debug interpreter"
cmake --preset refdebug >/dev/null
cmake --build --preset refdebug
PYTHONPATH="$PWD/build/refdebug/src/binding" python3.11d scripts/check_refcounts.py

stage "Fuzzing every engine method under ASan and UBSan (fixed seeds, bounded time)"
scripts/fuzz.sh 30 1 2
stage_done
echo "== all tests passed"
