#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the functions of the public C header, one a line. Names ending in an
# underscore are the header's internals (the inline mode's second name for the
# library's get_string), not part of the API.
set -euo pipefail
cd "$(dirname "$0")/../.."
sed -n 's/^DNSSD_IPC_\(API\|CODEC\) .*[ *]\([A-Za-z_][A-Za-z0-9_]*[A-Za-z0-9]\)(.*$/\2/p' src/dnssd_ipc.h
