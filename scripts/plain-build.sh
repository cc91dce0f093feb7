#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library as a new user takes it, on a host where no test or tool package
# can be found (GoogleTest, CLI11, nlohmann/json, Google Benchmark, and
# pkg-config, through which ldns is found, are hidden from CMake): builds and
# installs it with the README's own install commands, static and shared,
# checks what was installed, then builds and runs the README's worked example
# with each of the README's install-and-use snippets as written, with only
# the prefix and the build directory replaced.
# Work files go to build/plain.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base docs
source_dir=$PWD
work=$source_dir/build/plain
rm -rf "$work"
mkdir -p "$work"

hidden_packages=(GTest CLI11 nlohmann_json benchmark PkgConfig)
plain_flags=()
for package in "${hidden_packages[@]}"; do
    plain_flags+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done

fail() {
    echo "plain-build.sh: $*" >&2
    exit 1
}

# snippet NAME: the code block that follows <!-- readme-snippet: NAME --> in the README.
snippet() {
    local text
    text=$(awk -v marker="<!-- readme-snippet: $1 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' README.md)
    [ -n "$text" ] || fail "README.md has no snippet '$1'"
    printf '%s\n' "$text"
}

# run_snippet NAME DIR [SED_EXPRESSION...]: runs a shell snippet in DIR, with
# the README's example prefix and build directory replaced by the work ones.
run_snippet() {
    local name=$1 dir=$2
    shift 2
    local edits=(-e "s|/opt/dnssd_ipc|$prefix|g" -e "s|build/install|$work/build-$kind|g")
    for expression in "$@"; do
        edits+=(-e "$expression")
    done
    mkdir -p "$dir"
    snippet "$name" | sed "${edits[@]}" >"$work/$name.sh"
    (cd "$dir" && bash -euo pipefail "$work/$name.sh") >"$work/$name-$kind.log" 2>&1 ||
        { cat "$work/$name-$kind.log" >&2; fail "the README's '$name' snippet failed ($kind)"; }
}

# expect_output PROGRAM: the worked example prints its fields.
expect_output() {
    local output
    output=$("$@") || fail "$* failed"
    [ "$output" = "printer 631" ] || fail "$* printed '$output'"
}

# cmake_snippet NAME DIR ARGS...: a project that builds app.c as `app` and
# takes the library in with the README's CMake snippet NAME.
cmake_snippet() {
    local name=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    cp "$work/app.c" "$dir/app.c"
    {
        echo "cmake_minimum_required(VERSION 3.20)"
        echo "project(app C)"
        echo "add_executable(app app.c)"
        snippet "$name" | sed "s|/path/to/dnssd_ipc|$source_dir|g"
    } >"$dir/CMakeLists.txt"
    if ! { cmake -S "$dir" -B "$dir/build" "${plain_flags[@]}" "$@" && cmake --build "$dir/build"; } \
        >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        fail "the README's '$name' snippet did not build"
    fi
}

snippet app.c >"$work/app.c"
functions=$(sed -n 's/^DNSSD_IPC_\(API\|CODEC\) .*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*$/\2/p' src/dnssd_ipc.h)
[ -n "$functions" ] || fail "found no exported function in src/dnssd_ipc.h"

echo "== configure with nothing but CMake and a compiler, BUILD_TESTING left to its default"
# The suite and the tool are each left out with one message; nothing fails.
cmake -S . -B "$work/build-default" "${plain_flags[@]}" >"$work/default.log" 2>&1 ||
    { cat "$work/default.log" >&2; fail "configuring without BUILD_TESTING failed"; }
for part in "the test suite" "the dnssd-ipc tool"; do
    [ "$(grep -c "^-- $part: not built" "$work/default.log")" = 1 ] ||
        { cat "$work/default.log" >&2; fail "expected one message that $part is not built"; }
done

# A part asked for explicitly fails the configure step, naming its packages.
for request in "BUILD_TESTING libgtest-dev" "DNSSD_IPC_BUILD_TOOLS libcli11-dev nlohmann-json3-dev pkg-config libldns-dev"; do
    read -r switch packages <<<"$request"
    if cmake -S . -B "$work/build-$switch" "${plain_flags[@]}" "-D$switch=ON" >"$work/$switch.log" 2>&1; then
        fail "-D$switch=ON configured without its packages"
    fi
    # CMake wraps the message: compare it as one line.
    tr -s ' \n' '  ' <"$work/$switch.log" | grep -q "install them (Debian: $packages)" ||
        { cat "$work/$switch.log" >&2; fail "-D$switch=ON failed without naming $packages"; }
done

for kind in static shared; do
    prefix=$work/prefix-$kind
    shared_edit=()
    [ "$kind" = shared ] && shared_edit=('/^cmake -S /s|$| -DBUILD_SHARED_LIBS=ON|')
    echo "== $kind library: the README's install commands, into $prefix"
    run_snippet install "$source_dir" "/^cmake -S /s|\$| ${plain_flags[*]}|" "${shared_edit[@]}"
    log=$work/install-$kind.log
    # BUILD_TESTING is CTest's switch: the project must use it, not call it unused.
    if awk '/not used by the project/ { listed = 1 } listed && /^--/ { listed = 0 } listed' "$log" |
        grep -q 'BUILD_TESTING'; then
        cat "$log" >&2
        fail "CMake reports BUILD_TESTING as unused"
    fi
    grep -q 'the test suite: not built' "$log" && fail "BUILD_TESTING=OFF still mentions the test suite"

    for file in include/dnssd_ipc.h lib/pkgconfig/dnssd_ipc.pc lib/cmake/dnssd_ipc/dnssd_ipcConfig.cmake \
        share/man/man3/dnssd_ipc.3; do
        [ -f "$prefix/$file" ] || fail "$file was not installed"
    done
    [ ! -e "$prefix/bin/dnssd-ipc" ] || fail "the tool was installed, though its packages were hidden"
    for page in man1/dnssd-ipc.1 man5/dnssd-ipc-layouts.5; do
        [ ! -e "$prefix/share/man/$page" ] || fail "the tool's page $page was installed without the tool"
    done
    # One page per function, each leading to dnssd_ipc.3.
    for function in $functions; do
        page=$(MANPATH=$prefix/share/man man -w 3 "$function" 2>/dev/null) || fail "man 3 $function finds no page"
        [ "$(readlink -f "$page")" = "$(readlink -f "$prefix/share/man/man3/dnssd_ipc.3")" ] ||
            fail "man 3 $function finds $page, not dnssd_ipc.3"
    done
    if [ "$kind" = static ]; then
        [ -f "$prefix/lib/libdnssd_ipc.a" ] || fail "libdnssd_ipc.a was not installed"
    else
        [ -f "$prefix/lib/libdnssd_ipc.so.1" ] || fail "libdnssd_ipc.so.1 was not installed"
    fi

    echo "-- pkg-config"
    app_dir=$work/pkg-config-$kind
    mkdir -p "$app_dir"
    cp "$work/app.c" "$app_dir/"
    run_snippet pkg-config "$app_dir"
    if [ "$kind" = static ]; then
        expect_output "$app_dir/app"
    else
        # What the README warns of, then both of its cures.
        if error=$(env -u LD_LIBRARY_PATH "$app_dir/app" 2>&1); then
            fail "a program linked to the shared install without a run path started"
        fi
        case $error in
            *"libdnssd_ipc.so.1: cannot open shared object file"*) ;;
            *) fail "a program linked without a run path failed otherwise: $error" ;;
        esac
        expect_output env LD_LIBRARY_PATH="$prefix/lib" "$app_dir/app"
        # The run-path snippet follows the pkg-config one in the same shell.
        { snippet pkg-config && snippet pkg-config-shared; } | sed "s|/opt/dnssd_ipc|$prefix|g" \
            >"$work/pkg-config-shared.sh"
        (cd "$app_dir" && bash -euo pipefail "$work/pkg-config-shared.sh") >"$work/pkg-config-shared.log" 2>&1 ||
            { cat "$work/pkg-config-shared.log" >&2; fail "the README's 'pkg-config-shared' snippet failed"; }
        expect_output env -u LD_LIBRARY_PATH "$app_dir/app"
    fi

    echo "-- plain compiler flags"
    app_dir=$work/plain-flags-$kind
    mkdir -p "$app_dir"
    cp "$work/app.c" "$app_dir/"
    run_snippet plain-flags "$app_dir"
    expect_output env LD_LIBRARY_PATH="$prefix/lib" "$app_dir/app"

    echo "-- CMake, installed"
    cmake_snippet find-package "$work/find-package-$kind" -DCMAKE_PREFIX_PATH="$prefix"
    expect_output env -u LD_LIBRARY_PATH "$work/find-package-$kind/build/app"
done

echo "== from the source tree"
echo "-- the files of src/, copied"
kind=copied
prefix=/nonexistent
app_dir=$work/copied-sources
mkdir -p "$app_dir"
cp src/* "$app_dir/"
cp "$work/app.c" "$app_dir/"
run_snippet copied-sources "$app_dir"
expect_output "$app_dir/app"

echo "-- add_subdirectory"
mkdir -p "$work/add-subdirectory"
ln -s "$source_dir" "$work/add-subdirectory/dnssd_ipc"
cmake_snippet add-subdirectory "$work/add-subdirectory"
expect_output "$work/add-subdirectory/build/app"

echo "-- FetchContent, from a local checkout"
cmake_snippet fetchcontent "$work/fetchcontent"
expect_output "$work/fetchcontent/build/app"

echo "plain-build.sh: built and installed with nothing but CMake and a compiler; every README snippet ran"
