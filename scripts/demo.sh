#!/usr/bin/env bash
# Builds the project optimised and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base
cmake --workflow --preset release >/dev/null
./build/release/examples/request_roundtrip
