#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static checks over all the project's C and C++ code: clang-format, clang-tidy
# (.clang-tidy, with the compile commands of the dev-clang preset) and
# cppcheck. Fails on any finding. JOBS sets how many files clang-tidy reads at
# once (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh base lint bench

# Every C and C++ file under the code directories, wherever it is built, but
# not build trees or fuzz corpora.
code_dirs=()
for dir in src tests examples fuzz bench tools scripts; do
    [ -d "$dir" ] && code_dirs+=("$dir")
done
mapfile -t files < <(find "${code_dirs[@]}" -type d \( -name 'build*' -o -name corpus \) -prune -o \
    -type f \( -name '*.c' -o -name '*.h' -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) -print | sort)
sources=()
for file in "${files[@]}"; do
    case $file in *.h | *.hpp) ;; *) sources+=("$file") ;; esac
done
# Include directories for files linted without a compile command: every
# directory that holds a project header.
mapfile -t header_dirs < <(for file in "${files[@]}"; do
    case $file in *.h | *.hpp) dirname "$file" ;; esac
done | sort -u)
includes=()
for dir in "${header_dirs[@]}"; do
    includes+=(-I "$dir")
done
status=0

echo "== clang-format (${#files[@]} files)"
clang-format --dry-run --Werror "${files[@]}" || status=1

echo "== clang-tidy (${#sources[@]} files)"
cmake --preset dev-clang >/dev/null
database=$PWD/build/dev-clang/compile_commands.json
# A file the dev-clang build does not compile (one behind an option that is
# off, or in a project of its own) is linted with the project's usual flags.
tidy_one() {
    local file=$1 output
    if grep -Fq "\"file\": \"$PWD/$file\"" "$database"; then
        output=$(clang-tidy --quiet -p "$(dirname "$database")" "$file" 2>&1) && return 0
    else
        local std=-std=c++17
        case $file in *.c) std=-std=c99 ;; esac
        echo "clang-tidy: $file is not in the dev-clang build; linting it with $std ${LINT_INCLUDES}"
        # shellcheck disable=SC2086
        output=$(clang-tidy --quiet "$file" -- $std ${LINT_INCLUDES} 2>&1) && return 0
    fi
    printf '%s\n' "$output" | grep -v ' warnings\? generated\.$' >&2
    return 1
}
export -f tidy_one
export database
export LINT_INCLUDES="${includes[*]}"
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "${JOBS:-$(nproc)}" bash -c 'tidy_one "$1"' _ || status=1

echo "== cppcheck (${#sources[@]} files)"
# unusedFunction is left out: the library's functions are used by its
# callers, and GoogleTest's tests are called through registration. The
# system's and GoogleTest's headers are modelled by the libraries named, not
# parsed. DNSSD_IPC_API only adds export attributes: one configuration of it,
# the empty one, is enough.
cppcheck --quiet --error-exitcode=1 --inline-suppr \
    --enable=all --inconclusive --suppress=unusedFunction --suppress=missingIncludeSystem \
    --library=posix --library=googletest --std=c99 --std=c++17 -DDNSSD_IPC_API= "${includes[@]}" \
    --template='{file}:{line}: {severity}: {message} [{id}]' "${sources[@]}" || status=1

if [ "$status" = 0 ]; then
    echo "lint: clean"
else
    echo "lint: findings above" >&2
fi
exit "$status"
