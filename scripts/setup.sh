#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of the given groups (default: base) that are
# missing; does nothing when all are there, so it is safe to run every time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- base

missing=()
for group in "$@"; do
    found=0
    while read -r entry_group package; do
        [ "$entry_group" = "$group" ] || continue
        found=1
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done < <(grep -v '^#' "$here/packages.txt")
    if [ "$found" = 0 ]; then
        echo "setup.sh: no package group '$group'" >&2
        exit 2
    fi
done

[ ${#missing[@]} -gt 0 ] || exit 0
echo "setup.sh: installing ${missing[*]}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
