#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An OSS-Fuzz-style build of every fuzz harness: compiled with $CC, $CXX,
# $CFLAGS and $CXXFLAGS (which carry the sanitizer and coverage flags), linked
# with $LIB_FUZZING_ENGINE, and put in $OUT with each harness's seed corpus as
# <harness>_seed_corpus.zip and its dictionary, where fuzz/dict/ has one, as
# <harness>.dict. The harnesses and their sources are those of
# fuzz/CMakeLists.txt. For a local libFuzzer build:
#
#   CC=clang CXX=clang++ CFLAGS=-fsanitize=address,fuzzer-no-link \
#   CXXFLAGS=-fsanitize=address,fuzzer-no-link LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
#   OUT=build/oss-fuzz/out bash fuzz/build.sh
set -euo pipefail
: "${CC:?}" "${CXX:?}" "${LIB_FUZZING_ENGINE:?}" "${OUT:?}"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
build=${WORK:-$OUT/../build}/dnssd_ipc
mkdir -p "$build"

# The harnesses that read record data link ldns built with the same flags,
# from Debian's source package.
ldns=${WORK:-$OUT/../build}/sanitized-ldns
CC=$CC CFLAGS=${CFLAGS:-} bash "$source_dir/fuzz/sanitized-ldns.sh" "$ldns"

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_COMPILER=$CC" \
    "-DCMAKE_CXX_COMPILER=$CXX" "-DCMAKE_C_FLAGS=${CFLAGS:-}" "-DCMAKE_CXX_FLAGS=${CXXFLAGS:-}" \
    -DDNSSD_IPC_BUILD_FUZZERS=ON "-DDNSSD_IPC_FUZZ_ENGINE=$LIB_FUZZING_ENGINE" -DBUILD_TESTING=OFF \
    "-DDNSSD_IPC_FUZZ_LDNS_PREFIX=$ldns" \
    -DDNSSD_IPC_BUILD_TOOLS=OFF -DDNSSD_IPC_BUILD_EXAMPLES=OFF -DDNSSD_IPC_INSTALL=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

shopt -s nullglob
built=0
for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] || continue
    target=$(basename "$program")
    harness=${target#fuzz_}
    cp "$program" "$OUT/$target"
    corpus="$source_dir/fuzz/corpus/${harness%_inline}"
    rm -f "$OUT/${target}_seed_corpus.zip"
    (cd "$corpus" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
    dictionary="$source_dir/fuzz/dict/${harness%_inline}.dict"
    if [ -f "$dictionary" ]; then
        cp "$dictionary" "$OUT/$target.dict"
    fi
    built=$((built + 1))
done
[ "$built" -gt 0 ] || { echo "build.sh: no harness was built" >&2; exit 1; }
echo "build.sh: $built harnesses in $OUT"
