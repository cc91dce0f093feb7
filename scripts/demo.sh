#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project optimised and runs its main job: the dnssd-ipc tool
# decodes a service-registration request as a client would send it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base
cmake --workflow --preset release >/dev/null
./build/release/tools/dnssd-ipc decode --hex --exact --input examples/register-request.hex \
    header u32 u32 str str str str u16 u16 rdata
