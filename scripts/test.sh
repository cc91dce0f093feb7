#!/usr/bin/env bash
# Builds the project with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base
cmake --workflow --preset dev
