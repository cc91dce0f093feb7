#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite on hosts unlike the usual one:
#   m32          32-bit x86 (-m32), run natively
#   s390x        big-endian 64-bit s390x, under qemu-s390x
#   aarch64      64-bit ARM, under qemu-aarch64
#   armhf        32-bit ARMv7 with the hard-float ABI, under qemu-arm
#   windows      64-bit Windows (MinGW-w64), static library, under wine
#   windows-dll  the same with the library as a DLL and its import library;
#                then the DLL's export table, and the consumer programs built
#                against the installed package and run under wine
# GoogleTest is compiled for each host from the source Debian's googletest
# package ships.
#
#   scripts/checks/cross-test.sh [HOST]...     (default: all of them)
#
# Fails unless every test passes and the binaries and the running host really
# are of the kind asked for. JOBS sets the build and test parallelism
# (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
all_hosts=(m32 s390x aarch64 armhf windows windows-dll)
[ $# -gt 0 ] || set -- "${all_hosts[@]}"
jobs=${JOBS:-$(nproc)}

groups=(base cross)
for host in "$@"; do
    case $host in
    m32 | s390x) ;;
    aarch64 | armhf) groups+=(arm) ;;
    windows | windows-dll) groups+=(windows) ;;
    *)
        echo "cross-test.sh: unknown host '$host' (one of: ${all_hosts[*]})" >&2
        exit 2
        ;;
    esac
done
mapfile -t groups < <(printf '%s\n' "${groups[@]}" | awk '!seen[$0]++')
bash scripts/setup.sh "${groups[@]}"

gtest_source=/usr/src/googletest

fail() {
    echo "cross-test.sh: $*" >&2
    exit 1
}

# The tool's header-only packages (CLI11, nlohmann/json, Asio) work for any host,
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
    for header in CLI nlohmann asio asio.hpp; do
        ln -sfn "/usr/include/$header" "$prefix/include/$header"
    done
}

# wine_in PREFIX COMMAND...: runs a Windows program in the wine prefix PREFIX.
wine_in() {
    local prefix=$1
    shift
    env WINEDEBUG=-all WINEPREFIX="$prefix" "$(wine_program)" "$@"
}

wine_program() {
    if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64; else command -v wine64 || command -v wine; fi
}

# wine_server PREFIX OPTION...: runs the wine server of PREFIX with OPTION.
wine_server() {
    local prefix=$1 server=/usr/lib/wine/wineserver64
    shift
    [ -x "$server" ] || server=wineserver
    WINEPREFIX=$prefix "$server" "$@"
}

# Stops the wine server of PREFIX, which otherwise lingers for a while after
# the last program ends.
wine_stop() {
    wine_server "$1" -k 2>/dev/null || true
}

# The DLL's export table names exactly the nine functions, and it needs no
# DLL but the system's.
check_dll() {
    local dll=$1
    cmake -DLIBRARY="$dll" -DOBJDUMP=x86_64-w64-mingw32-objdump -P "$root/tests/shared_library_symbols.cmake"
}

# Builds the consumer programs of tests/consumers against the DLL installed
# at PREFIX through its CMake package, and runs them under wine.
windows_consumers() {
    local dir=$1 prefix=$2 toolchain=$3 name build headers
    for name in c99 cxx; do
        build=$dir/consumer-$name
        echo "-- $name consumer of the installed DLL, through find_package"
        cmake -S "$root/tests/consumers/$name" -B "$build" -G Ninja --log-level=WARNING \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
            -Ddnssd_ipc_DIR="$prefix/lib/cmake/dnssd_ipc"
        cmake --build "$build" -j"$jobs"
        # The package, not the consumer, asks the header for dllimport. (The
        # outputs are read whole: grep -q would stop a pipe's writer early.)
        grep -q -- '"command": .*-DDNSSD_IPC_SHARED ' "$build/compile_commands.json" ||
            fail "$name consumer: the package did not define DNSSD_IPC_SHARED"
        headers=$(x86_64-w64-mingw32-objdump -p "$build/${name}_consumer.exe")
        grep -q 'DLL Name: libdnssd_ipc\.dll' <<<"$headers" || fail "$name consumer: does not import libdnssd_ipc.dll"
        WINEPATH="$prefix/bin" wine_in "$dir/project/wine-prefix" "$build/${name}_consumer.exe"
    done
}

run_host() {
    local host=$1 toolchain binary_kind running_host shared=OFF exe=''
    case $host in
    m32)
        toolchain=$root/cmake/toolchains/linux-m32.cmake
        binary_kind='ELF 32-bit LSB .*Intel 80386'
        running_host='host: little-endian, 32-bit pointers, ILP32, i386, on Linux x86_64'
        ;;
    s390x)
        toolchain=$root/cmake/toolchains/s390x-linux-gnu.cmake
        binary_kind='ELF 64-bit MSB .*S/390'
        running_host='host: big-endian, 64-bit pointers, LP64, s390x, on Linux s390x'
        ;;
    aarch64)
        toolchain=$root/cmake/toolchains/aarch64-linux-gnu.cmake
        binary_kind='ELF 64-bit LSB .*ARM aarch64'
        running_host='host: little-endian, 64-bit pointers, LP64, aarch64, on Linux aarch64'
        ;;
    armhf)
        toolchain=$root/cmake/toolchains/arm-linux-gnueabihf.cmake
        binary_kind='ELF 32-bit LSB .*ARM, EABI5'
        running_host='host: little-endian, 32-bit pointers, ILP32, armv7 hard-float EABI, on Linux armv7l'
        ;;
    windows | windows-dll)
        toolchain=$root/cmake/toolchains/x86_64-w64-mingw32.cmake
        binary_kind='PE32\+ executable \(console\) x86-64'
        running_host='host: little-endian, 64-bit pointers, LLP64, x86-64, on Windows'
        exe=.exe
        [ "$host" = windows ] || shared=ON
        ;;
    esac
    local dir=$root/build/cross-$host
    # The two Windows builds share one GoogleTest.
    local gtest=$root/build/cross-${host%-dll}/googletest
    echo "== $host: GoogleTest"
    if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S "$gtest_source" -B "$gtest/build" -G Ninja --log-level=WARNING \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" -DCMAKE_INSTALL_LIBDIR=lib
        cmake --build "$gtest/build" -j"$jobs"
        cmake --install "$gtest/build" >/dev/null
    fi

    local packages=()
    if [ "$host" != m32 ]; then
        header_only_prefix "$dir/header-only"
        packages+=(-DCLI11_DIR="$dir/header-only/share/cmake/CLI11"
            -Dnlohmann_json_DIR="$dir/header-only/share/cmake/nlohmann_json"
            -DDNSSD_IPC_ASIO_INCLUDE_DIR="$dir/header-only/include")
    fi

    local project=$dir/project
    if [ -n "$exe" ]; then
        # wine's first start in a prefix sets it up, which takes a while and
        # must not happen in several test programs at once.
        echo "== $host: wine prefix"
        mkdir -p "$project"
        wine_in "$project/wine-prefix" wineboot -i >/dev/null 2>&1
    fi

    echo "== $host: the project"
    # Benchmarks compare against host libraries (Google Benchmark, ldns) that
    # are not built for these hosts; for want of ldns the tool shows DNS
    # record data as hex only. Debug information is line tables only (-g1):
    # nothing reads more here, and a file compiles in about two thirds of the
    # time it takes with -g.
    cmake -S "$root" -B "$project" -G Ninja --log-level=WARNING \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DDNSSD_IPC_DEVELOPER=ON -DDNSSD_IPC_BUILD_TOOLS=ON -DDNSSD_IPC_TOOL_LDNS=OFF -DDNSSD_IPC_TOOL_PCAP=OFF -DDNSSD_IPC_BUILD_BENCHMARKS=OFF -DBUILD_SHARED_LIBS=$shared \
        -DCMAKE_INSTALL_PREFIX="$dir/prefix" \
        -DGTest_DIR="$gtest/install/lib/cmake/GTest" "${packages[@]}"
    cmake --build "$project" -j"$jobs"
    local repeat=()
    if [ -n "$exe" ]; then
        # One wine server for the whole run, kept for a minute after its last
        # program ends, so that no test starts while it is shutting down.
        # Under load wine still now and then fails to start a program (it
        # ends at once, printing nothing), so a failed test runs once more
        # there; a real failure fails twice.
        wine_server "$project/wine-prefix" -p60
        # The first program of a session starts wine's own services, which hold
        # its output open as long as the server lives: started here, out of
        # any test, they keep no test waiting a minute for the server to go.
        # (Only time is at stake: a failed start here is left to the tests.)
        wine_in "$project/wine-prefix" "$project/tests/host_probe.exe" >/dev/null 2>&1 || true
        repeat=(--repeat until-pass:2)
    fi
    ctest --test-dir "$project" --output-on-failure --no-tests=error -j"$jobs" "${repeat[@]}"
    # CTest lists skipped tests without their output; show why each was skipped.
    local reason
    while IFS= read -r reason; do
        echo "== $host: ${reason%$'\r'}"
    done < <(ctest --test-dir "$project" -L '^skipped$' -V 2>/dev/null | sed -n 's/^[0-9]*: SKIPPED: /SKIPPED: /p')

    # Proof of the host: the binaries' format, and what the probe saw at run time.
    local described binary
    for binary in tools/dnssd-ipc tests/dnssd_ipc_tests; do
        described=$(file -L "$project/$binary$exe")
        grep -Eq "$binary_kind" <<<"$described" || fail "$host: unexpected binary: $described"
    done
    local probe
    probe=$(ctest --test-dir "$project" -R '^host_probe$' -V | grep -o 'host: .*' | tr -d '\r' || true)
    [ "$probe" = "$running_host" ] || fail "$host: the probe reported '${probe:-nothing}', not '$running_host'"

    if [ "$host" = windows-dll ]; then
        echo "== $host: the DLL and its users"
        cmake --install "$project" >/dev/null
        check_dll "$dir/prefix/bin/libdnssd_ipc.dll"
        [ -f "$dir/prefix/lib/libdnssd_ipc.dll.a" ] || fail "$host: the import library was not installed"
        windows_consumers "$dir" "$dir/prefix" "$toolchain"
    fi
    [ -z "$exe" ] || wine_stop "$project/wine-prefix"
    described=${described#*: }
    described=${described%%, version*}
    echo "== $host: all tests passed; ${described%%, dynamically*}; $probe"
}

for host in "$@"; do
    run_host "$host"
done
