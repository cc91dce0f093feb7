#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How long each step of CI takes: clones COMMIT (default HEAD) of this
# repository into a fresh directory, runs its .ci/run there pinned to the
# processors CPUS (taskset's list, default 0,1: CI's two cores) and prints,
# for each top-level command of .ci/run, the seconds it took, then the total.
#
#   scripts/bench/ci-time.sh [--cpus LIST] [--keep] [COMMIT]
#
# The clone goes to a temporary directory, removed at the end unless --keep
# (the run's log and trace are kept beside it either way, and named at the
# end). Fails when .ci/run fails, after the table of the steps that ran.
set -euo pipefail
cpus=0,1
keep=0
commit=HEAD
while [ $# -gt 0 ]; do
    case $1 in
    --cpus) cpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -*) echo "usage: $0 [--cpus LIST] [--keep] [COMMIT]" >&2; exit 2 ;;
    *) commit=$1; shift ;;
    esac
done
repository=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/ci-time.XXXXXX)
clone=$work/clone
git clone -q --no-checkout "$repository" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$repository" rev-parse "$commit")"

# bash -x writes each top-level command of .ci/run to the trace, each line
# stamped with the second it arrived; the scripts it calls are not traced.
trace=$work/trace
start=$(date +%s)
status=0
(
    cd "$clone"
    exec 5> >(while IFS= read -r line; do printf '%s %s\n' "$(date +%s)" "$line"; done >"$trace")
    BASH_XTRACEFD=5 taskset -c "$cpus" bash -x .ci/run
) >"$work/log" 2>&1 || status=$?
end=$(date +%s)
sleep 1 # the trace's reader ends after its writer

# A step is a top-level command that builds, tests or checks (a trace line
# with one '+' that starts with bash, cmake, ctest or workflow); its time
# runs to the next one's start, and what runs between them (loops, settings,
# the fuzz harnesses' seed runs) is folded into it.
awk -v end="$end" '
    $2 == "+" && $3 ~ /^(bash|cmake|ctest|workflow)/ {
        if (step != "") printf "%6d s  %s\n", $1 - since, step
        since = $1
        step = substr($0, index($0, "+ ") + 2, 70)
    }
    END { if (step != "") printf "%6d s  %s\n", end - since, step }' "$trace"
printf '%6d s  total (.ci/run exit status %d) on CPUs %s\n' $((end - start)) "$status" "$cpus"
[ "$keep" = 1 ] || rm -rf "$clone"
echo "ci-time.sh: log and trace in $work"
exit "$status"
