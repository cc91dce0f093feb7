#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base
cmake --workflow --preset dev
