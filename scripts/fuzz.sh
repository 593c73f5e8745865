#!/usr/bin/env bash
# Fuzzes every method of every engine class for a bounded time, with fixed
# seeds, against a build with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage hooks (clang's; the runtime that atheris ships
# carries ASan, UBSan and libFuzzer together, so it is preloaded).
#
#   scripts/fuzz.sh [seconds per seed] [seed...]     default: 30 s, seeds 1 2
#
# Findings (crash-*, oom-*, timeout-*) are written to build/fuzz/findings/
# and the script fails. The runtime lacks UBSan's C++ type checks, so this
# build leaves out -fsanitize=vptr (the g++ sanitizer build keeps it). Replay one with
#   scripts/fuzz.sh 0 build/fuzz/findings/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"

seconds=${1:-30}
shift || true
[ $# -gt 0 ] || set -- 1 2

command -v clang++-16 >/dev/null || scripts/setup.sh clang-16
python -c "import atheris" 2>/dev/null || python -m pip install -q "atheris>=2.3"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
runtime="$(python -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))')"
findings="$PWD/build/fuzz/findings"
corpus="$PWD/build/fuzz/corpus"
mkdir -p "$findings" "$corpus"

run() {
  # The interpreter leaves memory behind at exit; leaks are the sanitizer
  # test run's business. The C++ runtime is preloaded beside ASan so that
  # its exception interceptor finds it.
  PYTHONPATH="$PWD/build/fuzz/src/binding" \
    ASAN_OPTIONS="detect_leaks=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    LD_PRELOAD="$runtime $(g++ -print-file-name=libstdc++.so)" \
    python fuzz/fuzz_engines.py -detect_leaks=0 -close_fd_mask=2 -rss_limit_mb=4096 \
    -timeout=20 -max_len=2048 -len_control=0 -artifact_prefix="$findings/" "$@"
}

for seed in "$@"; do
  if [ -f "$seed" ]; then
    echo "== replaying $seed"
    run "$seed"
  else
    echo "== fuzzing for ${seconds}s with seed $seed"
    # New inputs go to the build tree; fuzz/corpus, read first, holds the
    # inputs kept in the repository: seeds and every past finding.
    run -seed="$seed" -max_total_time="$seconds" -print_final_stats=1 "$corpus" fuzz/corpus
  fi
done
