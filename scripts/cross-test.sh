#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite on hosts unlike the usual one: 32-bit
# x86 (-m32) and big-endian 64-bit s390x (run under qemu-user). GoogleTest is
# compiled for each host from the source Debian's googletest package ships.
#
#   scripts/cross-test.sh [m32|s390x]...     (default: both)
#
# Fails unless every test passes and the binaries and the running host really
# are of the kind asked for.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ $# -gt 0 ] || set -- m32 s390x
bash scripts/setup.sh base cross

gtest_source=/usr/src/googletest

# The tool's header-only packages (CLI11, nlohmann/json) work for any host,
# but a cross build finds packages only in the target's tree, and their
# CMake files name /usr/include, which must not come before the target's
# headers. This gives them a prefix of their own: copies of their CMake files
# and links to their headers, nothing else.
header_only_prefix() {
    local prefix=$1 package header
    for package in CLI11 nlohmann_json; do
        mkdir -p "$prefix/share/cmake/$package"
        cp /usr/share/cmake/"$package"/*.cmake "$prefix/share/cmake/$package/"
    done
    mkdir -p "$prefix/include"
    for header in CLI nlohmann; do
        ln -sfn "/usr/include/$header" "$prefix/include/$header"
    done
}

run_host() {
    local host=$1 toolchain binary_kind running_host
    case $host in
    m32)
        toolchain=$root/cmake/toolchains/linux-m32.cmake
        binary_kind='ELF 32-bit LSB .*Intel 80386'
        running_host='host: little-endian, 32-bit pointers'
        ;;
    s390x)
        toolchain=$root/cmake/toolchains/s390x-linux-gnu.cmake
        binary_kind='ELF 64-bit MSB .*S/390'
        running_host='host: big-endian, 64-bit pointers'
        ;;
    *)
        echo "cross-test.sh: unknown host '$host' (m32 or s390x)" >&2
        exit 2
        ;;
    esac
    local dir=$root/build/cross-$host
    local gtest=$dir/googletest
    echo "== $host: GoogleTest"
    if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S "$gtest_source" -B "$gtest/build" -G Ninja --log-level=WARNING \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" -DCMAKE_INSTALL_LIBDIR=lib
        cmake --build "$gtest/build" -j4
        cmake --install "$gtest/build" >/dev/null
    fi

    local packages=()
    if [ "$host" = s390x ]; then
        header_only_prefix "$dir/header-only"
        packages+=(-DCLI11_DIR="$dir/header-only/share/cmake/CLI11"
            -Dnlohmann_json_DIR="$dir/header-only/share/cmake/nlohmann_json")
    fi

    echo "== $host: the project"
    # Benchmarks compare against host libraries (Google Benchmark, ldns) that
    # are not built for these hosts.
    cmake -S "$root" -B "$dir/project" -G Ninja --log-level=WARNING \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDNSSD_IPC_DEVELOPER=ON -DDNSSD_IPC_BUILD_TOOLS=ON -DDNSSD_IPC_BUILD_BENCHMARKS=OFF \
        -DGTest_DIR="$gtest/install/lib/cmake/GTest" "${packages[@]}"
    cmake --build "$dir/project" -j4
    ctest --test-dir "$dir/project" --output-on-failure --no-tests=error -j4

    # Proof of the host: the binaries' format, and what the probe saw at run time.
    local described binary
    for binary in tools/dnssd-ipc tests/dnssd_ipc_tests; do
        described=$(file -L "$dir/project/$binary")
        if ! grep -Eq "$binary_kind" <<<"$described"; then
            echo "cross-test.sh: $host: unexpected binary: $described" >&2
            exit 1
        fi
    done
    local probe
    probe=$(ctest --test-dir "$dir/project" -R '^host_probe$' -V | grep -o 'host: .*pointers' || true)
    if [ "$probe" != "$running_host" ]; then
        echo "cross-test.sh: $host: the probe reported '${probe:-nothing}', not '$running_host'" >&2
        exit 1
    fi
    described=${described#*: }
    echo "== $host: all tests passed; ${described%%, version*}; $probe"
}

for host in "$@"; do
    run_host "$host"
done
