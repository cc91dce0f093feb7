#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the library in as its users do. Installs it, static and then shared,
# into a prefix of its own; checks what was installed, the dnssd-ipc tool
# among it; builds and runs the C99 and C++ programs of tests/consumers
# against each tree through find_package and pkg-config (the C++17 one, on
# dnssd_ipc.hpp, through find_package); then builds them
# from the source tree through
# add_subdirectory and FetchContent. Work files go to build/consumers; CC and
# CXX choose the compilers as they do for CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base
source_dir=$PWD
consumers=$source_dir/tests/consumers
work=$source_dir/build/consumers
# The project's version, as project() declares it.
version=$(sed -n 's/^project(dnssd_ipc VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "consumers.sh: no version in CMakeLists.txt" >&2; exit 1; }
major=${version%%.*}
soname=libdnssd_ipc.so.$major
rm -rf "$work"
mkdir -p "$work"

# Runs a command quietly, showing its output only when it fails.
quiet() {
    local log=$work/last.log
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "consumers.sh: failed: $*" >&2
        exit 1
    fi
}

fail() {
    echo "consumers.sh: $*" >&2
    exit 1
}

# cmake_consumer NAME BUILD_DIR ARGS...: configures, builds and runs one consumer project.
cmake_consumer() {
    local name=$1 build=$2
    shift 2
    quiet cmake -S "$consumers/$name" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
    quiet cmake --build "$build"
    "$build/${name}_consumer"
}

# needs_shared_library PROGRAM yes|no: whether PROGRAM loads the shared library.
needs_shared_library() {
    local found=no
    if objdump -p "$1" | grep -q "NEEDED *libdnssd_ipc\\.so\\.$major\$"; then found=yes; fi
    [ "$found" = "$2" ] || fail "$1: expected NEEDED $soname: $2, found: $found"
}

for kind in static shared; do
    shared=OFF
    [ "$kind" = shared ] && shared=ON
    prefix=$work/prefix-$kind
    echo "== $kind library, installed into $prefix"
    quiet cmake -S . -B "$work/library-$kind" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDNSSD_IPC_DEVELOPER=ON \
        -DBUILD_TESTING=OFF -DDNSSD_IPC_BUILD_EXAMPLES=OFF -DDNSSD_IPC_BUILD_TOOLS=ON -DBUILD_SHARED_LIBS=$shared
    quiet cmake --build "$work/library-$kind"
    # --prefix at install time: the package files must not depend on the
    # prefix the tree was configured with.
    quiet cmake --install "$work/library-$kind" --prefix "$prefix"

    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    [ "$(pkg-config --modversion dnssd_ipc)" = "$version" ] || fail "pkg-config does not find dnssd_ipc $version"
    libdir=$(cd "$(pkg-config --variable=libdir dnssd_ipc)" && pwd)
    includedir=$(cd "$(pkg-config --variable=includedir dnssd_ipc)" && pwd)
    [ "$libdir" = "$prefix/lib" ] && [ "$includedir" = "$prefix/include" ] ||
        fail "pkg-config points at $libdir and $includedir, outside $prefix"
    for header in dnssd_ipc.h dnssd_ipc.hpp; do
        cmp -s "src/$header" "$includedir/$header" || fail "the installed $header differs from src/$header"
    done
    for file in dnssd_ipcConfig.cmake dnssd_ipcConfigVersion.cmake dnssd_ipcTargets.cmake; do
        [ -f "$libdir/cmake/dnssd_ipc/$file" ] || fail "$file was not installed"
    done
    # The tool comes with the library and runs from the installed tree alone:
    # a shared build's tool finds the library through $ORIGIN, not the build tree.
    tool=$prefix/bin/dnssd-ipc
    [ -x "$tool" ] || fail "dnssd-ipc was not installed"
    decode=(decode --hex --exact --input examples/register-request.hex header u32 u32 str str str str u16 u16 rdata)
    "$work/library-$kind/tools/dnssd-ipc" "${decode[@]}" >"$work/tool-built.txt"
    env -u LD_LIBRARY_PATH "$tool" "${decode[@]}" >"$work/tool-installed.txt" || fail "the installed dnssd-ipc failed"
    cmp -s "$work/tool-built.txt" "$work/tool-installed.txt" || fail "the installed dnssd-ipc decodes otherwise"
    needs_shared_library "$tool" "$([ "$kind" = shared ] && echo yes || echo no)"
    run_path=$(objdump -p "$tool" | awk '$1 == "RUNPATH" || $1 == "RPATH" { print $2 }')
    expected_run_path=
    # shellcheck disable=SC2016 # the dynamic loader expands $ORIGIN, not the shell
    [ "$kind" = static ] || expected_run_path='$ORIGIN/../lib'
    [ "$run_path" = "$expected_run_path" ] || fail "the installed dnssd-ipc has run path '$run_path'"
    echo "installed dnssd-ipc decodes the sample request"
    if [ "$kind" = shared ]; then
        [ "$(readlink "$libdir/libdnssd_ipc.so")" = "$soname" ] &&
            [ "$(readlink "$libdir/$soname")" = "libdnssd_ipc.so.$version" ] ||
            fail "libdnssd_ipc.so and $soname do not lead to libdnssd_ipc.so.$version"
        [ ! -e "$libdir/libdnssd_ipc.a" ] || fail "a shared build installed a static library"
        quiet cmake -DLIBRARY="$libdir/libdnssd_ipc.so.$version" -DNM=nm -DOBJDUMP=objdump \
            -DSONAME="$soname" -P tests/shared_library_symbols.cmake
        echo "installed libdnssd_ipc.so.$version exports the nine functions and imports only libc string routines"
    else
        [ -f "$libdir/libdnssd_ipc.a" ] || fail "libdnssd_ipc.a was not installed"
        [ -z "$(find "$libdir" -name 'libdnssd_ipc.so*')" ] || fail "a static build installed a shared library"
    fi

    for name in c99 cxx cxx17; do
        echo "-- $name through find_package"
        cmake_consumer "$name" "$work/$name-package-$kind" -DCMAKE_PREFIX_PATH="$prefix"
        needs_shared_library "$work/$name-package-$kind/${name}_consumer" \
            "$([ "$kind" = shared ] && echo yes || echo no)"
    done

    echo "-- c99 through pkg-config"
    # The C compiler driver alone: the library needs no C++ runtime.
    # shellcheck disable=SC2046
    quiet "${CC:-cc}" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/c99-pkg-config-$kind" "$consumers/c99/main.c" \
        $(pkg-config --cflags --libs dnssd_ipc)
    LD_LIBRARY_PATH=$libdir "$work/c99-pkg-config-$kind"

    # Same major version only.
    next_major=$((major + 1)).0
    if cmake -S "$consumers/c99" -B "$work/c99-version-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DDNSSD_IPC_VERSION="$next_major" >"$work/last.log" 2>&1; then
        fail "find_package(dnssd_ipc $next_major) accepted version $version"
    fi
    grep -q "compatible with requested version \"$next_major\"" "$work/last.log" ||
        fail "find_package(dnssd_ipc $next_major) failed for another reason: $(cat "$work/last.log")"
    unset PKG_CONFIG_PATH
done

echo "== from the source tree"
echo "-- cxx through add_subdirectory"
cmake_consumer cxx "$work/cxx-subdirectory" -DDNSSD_IPC_FROM=subdirectory -DDNSSD_IPC_SOURCE_DIR="$source_dir"
echo "-- cxx17 through add_subdirectory"
cmake_consumer cxx17 "$work/cxx17-subdirectory" -DDNSSD_IPC_FROM=subdirectory -DDNSSD_IPC_SOURCE_DIR="$source_dir"
echo "-- c99 through FetchContent"
cmake_consumer c99 "$work/c99-fetchcontent" -DDNSSD_IPC_FROM=fetchcontent -DDNSSD_IPC_SOURCE_DIR="$source_dir"
# Taken in as a subproject, the library brings no tests, no examples and none
# of its own warnings-as-errors.
for build in "$work/cxx-subdirectory" "$work/c99-fetchcontent"; do
    if ninja -C "$build" -t targets all | grep -qE '^(dnssd_ipc_tests|c99_roundtrip|request_roundtrip)[: ]'; then
        fail "$build: the library's tests or examples are part of the consumer's build"
    fi
    if grep '"command"' "$build/compile_commands.json" | grep 'src/dnssd_ipc\.cpp' | grep -q -- '-Werror'; then
        fail "$build: the library is compiled with -Werror"
    fi
done
echo "consumers.sh: all consumers built and ran"
