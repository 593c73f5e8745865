#!/usr/bin/env bash
# Installs the module into .venv and plays the demo games.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec .venv/bin/python examples/demo.py "$@"
