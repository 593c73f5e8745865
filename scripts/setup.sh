#!/usr/bin/env bash
# Shared set-up for the demo and the tests: Debian's GoogleTest and Google
# Benchmark where absent, a virtual environment in .venv with the build
# tools, and the module installed into it from this checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

[ -x .venv/bin/python ] || python3 -m venv .venv

# The install is reused while nothing it is built from has changed: a hash
# of those files (names and contents) is kept in .venv after a successful
# install, and any change to them, even uncommitted, reinstalls from the
# sources, so the tests always see this checkout.
source_hash() {
  find src python CMakeLists.txt CMakePresets.json pyproject.toml README.md scripts/setup.sh \
    -type f ! -path '*/__pycache__/*' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum
}
# The hash is taken before building, so a file changed during the build
# leaves a stamp that no longer matches.
stamp=.venv/tavlix-sources.sha256
sources=$(source_hash)
if [ "$(cat "$stamp" 2>/dev/null)" != "$sources" ]; then
  rm -f "$stamp"
  .venv/bin/python -m pip install -q --upgrade "cmake>=3.26" ninja
  # pip always rebuilds and reinstalls a project given as a local
  # directory, so this one command builds the module once from this
  # checkout and installs it with the test tools.
  .venv/bin/python -m pip install -q ".[test]"
  echo "$sources" >"$stamp"
fi
