#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the library in as its users do.
#
#   scripts/checks/install-check.sh                  the whole check, below
#   scripts/checks/install-check.sh --prefix DIR     only the consumer programs, against
#                                             the static and shared library
#                                             installed under DIR (a package's tree)
#
# 1. Configures with nothing but CMake and a compiler (the test and tool
#    packages hidden from CMake): each missing part is left out with one
#    message, or fails the configure step when asked for; the library alone
#    installs its headers, package files and man pages, but no tool, all
#    under the prefix; installed for /usr (into a staging root), its
#    pkg-config file gives the plain flags that pkg-config filters.
# 2. Builds and installs the static and then the shared library into one
#    prefix with the README's install commands, checking after each what it
#    installed, the dnssd-ipc tool and its bash, zsh and fish completions
#    among it, and that every file went under the prefix (with
#    bash-completion's pkg-config file present) but the one the shared build
#    names another place for.
# 3. Against that prefix, for each library in turn: the README's worked example
#    through each of its snippets (find_package, pkg-config, plain flags) and
#    the programs of tests/consumers (find_package; pkg-config for C99), each
#    checked to load the shared library exactly when it asked for it.
# 4. From the source tree: the files of src/ copied, add_subdirectory and
#    FetchContent, through the README's snippets and tests/consumers.
# Work files go to build/install-check; CC and CXX choose the compilers as they
# do for CMake.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The builds name no -j, as the README's commands do, and CMake's Makefiles
# then build one file at a time: every processor, unless the caller chose.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
source_dir=$PWD
consumers=$source_dir/tests/consumers
work=$source_dir/build/install-check
packaged_prefix=
case ${1:-} in
    --prefix)
        [ $# = 2 ] || { echo "usage: $0 [--prefix DIR]" >&2; exit 2; }
        packaged_prefix=$(cd "$2" && pwd)
        work=$work-packaged
        ;;
    "") bash scripts/setup.sh base docs ;;
    *) echo "usage: $0 [--prefix DIR]" >&2; exit 2 ;;
esac
# The project's version, as project() declares it.
version=$(sed -n 's/^project(dnssd_ipc VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "install-check.sh: no version in CMakeLists.txt" >&2; exit 1; }
major=${version%%.*}
soname=libdnssd_ipc.so.$major
rm -rf "$work"
mkdir -p "$work"

# Hidden from CMake for the plain build: the test and tool packages, and
# pkg-config, through which the tool finds ldns.
hidden_packages=()
for package in GTest CLI11 nlohmann_json benchmark PkgConfig; do
    hidden_packages+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done

fail() {
    echo "install-check.sh: $*" >&2
    exit 1
}

# quiet COMMAND...: runs a command, showing its output only when it fails.
quiet() {
    if ! "$@" >"$work/last.log" 2>&1; then
        cat "$work/last.log" >&2
        fail "failed: $*"
    fi
}

# loads_shared_library PROGRAM static|shared: PROGRAM needs the shared library
# exactly when it was linked to it.
loads_shared_library() {
    local found=static
    # Read whole before matching: under pipefail, grep -q leaving early would
    # fail the producer with SIGPIPE and the test with it.
    local headers
    headers=$(objdump -p "$1")
    if grep -q "NEEDED *libdnssd_ipc\\.so\\.$major\$" <<<"$headers"; then found=shared; fi
    [ "$found" = "$2" ] || fail "$1 was linked to the $found library, not the $2 one"
}

# expect_output PROGRAM KIND: the worked example runs on its own, without
# LD_LIBRARY_PATH, prints its fields, and was linked to the KIND library.
expect_output() {
    local output
    output=$(env -u LD_LIBRARY_PATH "$1") || fail "$1 failed"
    [ "$output" = "printer 631" ] || fail "$1 printed '$output'"
    loads_shared_library "$1" "$2"
}

# installed_under BUILD_DIR ROOT [NAMED]: every file the last install from
# BUILD_DIR wrote (its install_manifest.txt) lies under ROOT, but NAMED, a
# file the caller named a place for, which must be the one outside it.
installed_under() {
    local manifest=$1/install_manifest.txt root=$2 named=${3:-} outside
    [ -s "$manifest" ] || fail "$manifest lists no file"
    outside=$(grep -v "^$root/" "$manifest" || true)
    [ "$outside" = "$named" ] || fail "the install from $1 wrote outside $root: ${outside:-nothing} (expected ${named:-nothing})"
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
    local edits=(-e "s|build/install|$work/build-$kind|g" -e "s|/opt/dnssd_ipc|$prefix|g")
    for expression in "$@"; do
        edits+=(-e "$expression")
    done
    mkdir -p "$dir"
    snippet "$name" | sed "${edits[@]}" >"$work/$name-$kind.sh"
    (cd "$dir" && bash -euo pipefail "$work/$name-$kind.sh") >"$work/$name-$kind.log" 2>&1 ||
        { cat "$work/$name-$kind.log" >&2; fail "the README's '$name' snippet failed ($kind)"; }
}

# app_dir NAME: a fresh directory holding the worked example as app.c.
app_dir() {
    mkdir -p "$work/$1"
    cp "$work/app.c" "$work/$1/app.c"
    printf '%s\n' "$work/$1"
}

# cmake_snippet NAME DIR [SED_EXPRESSION] [ARGS...]: a project that builds app.c
# as `app` and takes the library in with the README's CMake snippet NAME,
# edited by SED_EXPRESSION.
cmake_snippet() {
    local name=$1 dir=$2 edit=$3
    shift 3
    mkdir -p "$dir"
    cp "$work/app.c" "$dir/app.c"
    {
        echo "cmake_minimum_required(VERSION 3.20)"
        echo "project(app C)"
        echo "add_executable(app app.c)"
        snippet "$name" | sed -e "s|/path/to/dnssd_ipc|$source_dir|g" -e "$edit"
    } >"$dir/CMakeLists.txt"
    quiet cmake -S "$dir" -B "$dir/build" "${hidden_packages[@]}" "$@"
    quiet cmake --build "$dir/build"
}

# consumer NAME BUILD_DIR ARGS...: configures, builds and runs one program of tests/consumers.
consumer() {
    local name=$1 build=$2
    shift 2
    quiet cmake -S "$consumers/$name" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
    quiet cmake --build "$build"
    env -u LD_LIBRARY_PATH "$build/${name}_consumer" >/dev/null || fail "$build/${name}_consumer failed"
}

# consumers_against PREFIX KIND: the programs of tests/consumers, built against
# the KIND library installed under PREFIX.
consumers_against() {
    local prefix=$1 kind=$2 name pc_dir
    for name in c99 cxx cxx17; do
        echo "-- $name through find_package(dnssd_ipc COMPONENTS $kind)"
        consumer "$name" "$work/$name-package-$kind" -DCMAKE_PREFIX_PATH="$prefix" -DDNSSD_IPC_KIND="$kind"
        loads_shared_library "$work/$name-package-$kind/${name}_consumer" "$kind"
    done
    echo "-- c99 through pkg-config"
    pc_dir=$(dirname "$(find "$prefix" -name dnssd_ipc.pc -print -quit)")
    # A package's file names /usr itself: pkg-config is told where the tree is.
    local pkg_config=(pkg-config)
    [ -z "$packaged_prefix" ] || pkg_config+=("--define-variable=prefix=$prefix")
    [ "$(PKG_CONFIG_PATH=$pc_dir "${pkg_config[@]}" --modversion dnssd_ipc)" = "$version" ] ||
        fail "pkg-config does not find dnssd_ipc $version under $prefix"
    local link
    # The C compiler driver alone: the library needs no C++ runtime. The static
    # library is chosen as a distribution's -dev package needs it chosen.
    if [ "$kind" = static ]; then
        link="-Wl,-Bstatic $(PKG_CONFIG_PATH=$pc_dir "${pkg_config[@]}" --static --libs dnssd_ipc) -Wl,-Bdynamic"
    else
        link="$(PKG_CONFIG_PATH=$pc_dir "${pkg_config[@]}" --libs dnssd_ipc) \
            -Wl,-rpath,$(PKG_CONFIG_PATH=$pc_dir "${pkg_config[@]}" --variable=libdir dnssd_ipc)"
    fi
    # shellcheck disable=SC2046,SC2086 # pkg-config's flags are words
    quiet "${CC:-cc}" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/c99-pkg-config-$kind" \
        "$consumers/c99/main.c" $(PKG_CONFIG_PATH=$pc_dir "${pkg_config[@]}" --cflags dnssd_ipc) $link
    env -u LD_LIBRARY_PATH "$work/c99-pkg-config-$kind" >/dev/null || fail "c99 through pkg-config failed"
    loads_shared_library "$work/c99-pkg-config-$kind" "$kind"
}

if [ -n "$packaged_prefix" ]; then
    echo "== tests/consumers against $packaged_prefix"
    for kind in static shared; do
        consumers_against "$packaged_prefix" "$kind"
    done
    echo "install-check.sh: the consumer programs built and ran against $packaged_prefix"
    exit 0
fi

snippet app.c >"$work/app.c"
functions=$(bash scripts/checks/api-functions.sh)
[ -n "$functions" ] || fail "found no exported function in src/dnssd_ipc.h"

echo "== 1. nothing but CMake and a compiler"
# BUILD_TESTING left to its default: the suite and the tool are each left out
# with one message; nothing fails.
cmake -S . -B "$work/build-plain" "${hidden_packages[@]}" >"$work/plain.log" 2>&1 ||
    { cat "$work/plain.log" >&2; fail "configuring without BUILD_TESTING failed"; }
for part in "the test suite" "the dnssd-ipc tool"; do
    [ "$(grep -c "^-- $part: not built" "$work/plain.log")" = 1 ] ||
        { cat "$work/plain.log" >&2; fail "expected one message that $part is not built"; }
done
# A part asked for explicitly fails the configure step, naming its packages.
for request in "BUILD_TESTING libgtest-dev" "DNSSD_IPC_BUILD_TOOLS libcli11-dev nlohmann-json3-dev pkg-config libldns-dev libpcap-dev"; do
    read -r switch packages <<<"$request"
    if cmake -S . -B "$work/build-$switch" "${hidden_packages[@]}" "-D$switch=ON" >"$work/$switch.log" 2>&1; then
        fail "-D$switch=ON configured without its packages"
    fi
    # CMake wraps the message: read it as one line. The packages in any order.
    named=$(tr -s ' \n' '  ' <"$work/$switch.log" | sed -n 's/.*install them (Debian: \([^)]*\)).*/\1/p')
    [ "$(tr ' ' '\n' <<<"$named" | sort | xargs)" = "$(tr ' ' '\n' <<<"$packages" | sort | xargs)" ] ||
        { cat "$work/$switch.log" >&2; fail "-D$switch=ON failed without naming $packages"; }
done
quiet cmake --build "$work/build-plain"
plain_prefix=$work/prefix-plain
quiet cmake --install "$work/build-plain" --prefix "$plain_prefix"
for file in include/dnssd_ipc.h include/dnssd_ipc.hpp lib/pkgconfig/dnssd_ipc.pc \
    lib/cmake/dnssd_ipc/dnssd_ipcConfig.cmake share/man/man3/dnssd_ipc.3 share/man/man3/dnssd_ipc.hpp.3; do
    [ -f "$plain_prefix/$file" ] || fail "$file was not installed"
done
installed_under "$work/build-plain" "$plain_prefix"
# Installed for /usr (here into a staging root, as a package is built), the
# pkg-config file gives the plain flags, which pkg-config reduces to the
# library alone, since /usr/include and /usr/lib are the system's; anywhere
# else its flags name the tree it is in.
staging=$work/staging
DESTDIR=$staging quiet cmake --install "$work/build-plain" --prefix /usr
# The manifest of a DESTDIR install names the files without the staging root.
installed_under "$work/build-plain" /usr
system_flags=$(PKG_CONFIG_PATH=$staging/usr/lib/pkgconfig pkg-config --cflags --libs dnssd_ipc | xargs)
[ "$system_flags" = "-ldnssd_ipc" ] || fail "installed for /usr, dnssd_ipc.pc gives '$system_flags'"
plain_flags=$(PKG_CONFIG_PATH=$plain_prefix/lib/pkgconfig pkg-config --cflags-only-I dnssd_ipc | xargs)
[ "${plain_flags#-I}" -ef "$plain_prefix/include" ] ||
    fail "installed into $plain_prefix, dnssd_ipc.pc gives '$plain_flags'"
[ ! -e "$plain_prefix/bin/dnssd-ipc" ] || fail "the tool was installed, though its packages were hidden"
[ -z "$(find "$plain_prefix/share/man" -name 'dnssd-ipc*')" ] || fail "the tool's pages were installed without it"
# One page per function, each leading to dnssd_ipc.3.
for function in $functions; do
    page=$(MANPATH=$plain_prefix/share/man man -w 3 "$function" 2>/dev/null) || fail "man 3 $function finds no page"
    [ "$(readlink -f "$page")" = "$(readlink -f "$plain_prefix/share/man/man3/dnssd_ipc.3")" ] ||
        fail "man 3 $function finds $page, not dnssd_ipc.3"
done

prefix=$work/prefix
libdir=$prefix/lib
# bash-completion's own pkg-config file names an absolute directory in /usr:
# the install must stay in its prefix all the same.
pkg-config --exists bash-completion ||
    fail "bash-completion's pkg-config file is missing (Debian: bash-completion): the check needs it"
named_fish_dir=$work/named/fish
echo "== 2. the static and the shared library, installed into $prefix"
for kind in static shared; do
    echo "-- $kind: the README's install commands"
    shared_edit=()
    # The shared build names a place of its own for the fish completion.
    [ "$kind" = shared ] &&
        shared_edit=("/^cmake -S /s|\$| -DBUILD_SHARED_LIBS=ON -DDNSSD_IPC_FISH_COMPLETION_DIR=$named_fish_dir|")
    run_snippet install "$source_dir" '/^cmake -S /s|$| -DDNSSD_IPC_DEVELOPER=ON -DDNSSD_IPC_BUILD_TOOLS=ON|' \
        "${shared_edit[@]}"
    # BUILD_TESTING is CTest's switch: the project must use it, not call it unused.
    if awk '/not used by the project/ { listed = 1 } listed && /^--/ { listed = 0 } listed' \
        "$work/install-$kind.log" | grep 'BUILD_TESTING' >/dev/null; then
        cat "$work/install-$kind.log" >&2
        fail "CMake reports BUILD_TESTING as unused"
    fi
    grep -q 'the test suite: not built' "$work/install-$kind.log" && fail "BUILD_TESTING=OFF still mentions the test suite"

    for header in dnssd_ipc.h dnssd_ipc.hpp; do
        cmp -s "src/$header" "$prefix/include/$header" || fail "the installed $header differs from src/$header"
    done
    for file in dnssd_ipcConfig.cmake dnssd_ipcConfigVersion.cmake "dnssd_ipc-$kind-targets.cmake"; do
        [ -f "$libdir/cmake/dnssd_ipc/$file" ] || fail "$file was not installed"
    done
    [ "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir dnssd_ipc)" -ef "$libdir" ] ||
        fail "pkg-config's libdir is not $libdir"
    # The tool comes with the library and runs from the installed tree alone:
    # a shared build's tool finds the library through $ORIGIN, not the build tree.
    tool=$prefix/bin/dnssd-ipc
    [ -x "$tool" ] || fail "dnssd-ipc was not installed"
    decode=(decode --hex --exact --input examples/register-request.hex header u32 u32 str str str str u16 u16 rdata)
    "$work/build-$kind/tools/dnssd-ipc" "${decode[@]}" >"$work/tool-built.txt"
    env -u LD_LIBRARY_PATH "$tool" "${decode[@]}" >"$work/tool-installed.txt" || fail "the installed dnssd-ipc failed"
    cmp -s "$work/tool-built.txt" "$work/tool-installed.txt" || fail "the installed dnssd-ipc decodes otherwise"
    loads_shared_library "$tool" "$kind"
    run_path=$(objdump -p "$tool" | awk '$1 == "RUNPATH" || $1 == "RPATH" { print $2 }')
    expected_run_path=
    # shellcheck disable=SC2016 # the dynamic loader expands $ORIGIN, not the shell
    [ "$kind" = static ] || expected_run_path='$ORIGIN/../lib'
    [ "$run_path" = "$expected_run_path" ] || fail "the installed dnssd-ipc has run path '$run_path'"
    for page in man1/dnssd-ipc.1 man5/dnssd-ipc-layouts.5; do
        [ -f "$prefix/share/man/$page" ] || fail "the tool's page $page was not installed with it"
    done
    for schema in schemas/*.schema.json; do
        [ -f "$prefix/share/dnssd-ipc/$schema" ] || fail "the tool's JSON schema $schema was not installed with it"
    done
    # The completions, each where its shell's packages put theirs.
    fish_completion=$prefix/share/fish/vendor_completions.d/dnssd-ipc.fish
    [ "$kind" = static ] || fish_completion=$named_fish_dir/dnssd-ipc.fish
    for file in "$prefix/share/bash-completion/completions/dnssd-ipc" \
        "$prefix/share/zsh/vendor-completions/_dnssd-ipc" "$fish_completion"; do
        [ -f "$file" ] || fail "the completion $file was not installed"
    done
    if [ "$kind" = static ]; then
        installed_under "$work/build-$kind" "$prefix"
    else
        installed_under "$work/build-$kind" "$prefix" "$fish_completion"
    fi

    if [ "$kind" = static ]; then
        [ -f "$libdir/libdnssd_ipc.a" ] || fail "libdnssd_ipc.a was not installed"
        [ -z "$(find "$libdir" -name 'libdnssd_ipc.so*')" ] || fail "a static build installed a shared library"
        # Only the static library there: find_package takes it by default, and
        # refuses the shared one, saying why.
        cmake_snippet find-package "$work/find-package-static-only" "" -DCMAKE_PREFIX_PATH="$prefix"
        expect_output "$work/find-package-static-only/build/app" static
        if cmake -S "$consumers/c99" -B "$work/c99-no-shared" -DCMAKE_PREFIX_PATH="$prefix" \
            -DDNSSD_IPC_KIND=shared >"$work/last.log" 2>&1; then
            fail "find_package(dnssd_ipc COMPONENTS shared) found a static-only install"
        fi
        grep -q "the shared library is not installed" "$work/last.log" ||
            { cat "$work/last.log" >&2; fail "find_package(dnssd_ipc COMPONENTS shared) failed for another reason"; }
    else
        if [ "$(readlink "$libdir/libdnssd_ipc.so")" != "$soname" ] ||
            [ "$(readlink "$libdir/$soname")" != "libdnssd_ipc.so.$version" ]; then
            fail "libdnssd_ipc.so and $soname do not lead to libdnssd_ipc.so.$version"
        fi
        [ -f "$libdir/libdnssd_ipc.a" ] || fail "the shared install removed the static library"
        quiet cmake -DLIBRARY="$libdir/libdnssd_ipc.so.$version" -DNM=nm -DOBJDUMP=objdump \
            -DSONAME="$soname" -P tests/shared_library_symbols.cmake
    fi
done

echo "== 3. each library, taken from the prefix that holds both"
for kind in static shared; do
    echo "-- $kind: the README's snippets"
    suffix=
    [ "$kind" = static ] && suffix=-static
    run_snippet "pkg-config$suffix" "$(app_dir "pkg-config-$kind")"
    expect_output "$work/pkg-config-$kind/app" "$kind"
    run_snippet "plain-flags$suffix" "$(app_dir "plain-flags-$kind")"
    expect_output "$work/plain-flags-$kind/app" "$kind"
    # The snippet as written takes the default, the shared library; the
    # component the README names takes the static one.
    edit=
    [ "$kind" = static ] && edit='s|REQUIRED)|REQUIRED COMPONENTS static)|'
    cmake_snippet find-package "$work/find-package-$kind" "$edit" -DCMAKE_PREFIX_PATH="$prefix"
    expect_output "$work/find-package-$kind/build/app" "$kind"
    consumers_against "$prefix" "$kind"
done
# Same major version only.
next_major=$((major + 1)).0
if cmake -S "$consumers/c99" -B "$work/c99-next-major" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DDNSSD_IPC_VERSION="$next_major" >"$work/last.log" 2>&1; then
    fail "find_package(dnssd_ipc $next_major) accepted version $version"
fi
grep -q "compatible with requested version \"$next_major\"" "$work/last.log" ||
    fail "find_package(dnssd_ipc $next_major) failed for another reason: $(cat "$work/last.log")"

echo "== 4. from the source tree"
kind=static
echo "-- the files of src/, copied"
dir=$(app_dir copied-sources)
cp src/* "$dir/"
run_snippet copied-sources "$dir"
expect_output "$dir/app" static
echo "-- add_subdirectory"
mkdir -p "$work/add-subdirectory"
ln -s "$source_dir" "$work/add-subdirectory/dnssd_ipc"
cmake_snippet add-subdirectory "$work/add-subdirectory" ""
expect_output "$work/add-subdirectory/build/app" static
echo "-- FetchContent, from a local checkout"
cmake_snippet fetchcontent "$work/fetchcontent" ""
expect_output "$work/fetchcontent/build/app" static
echo "-- tests/consumers through add_subdirectory and FetchContent"
consumer cxx "$work/cxx-subdirectory" -DDNSSD_IPC_FROM=subdirectory -DDNSSD_IPC_SOURCE_DIR="$source_dir"
consumer cxx17 "$work/cxx17-subdirectory" -DDNSSD_IPC_FROM=subdirectory -DDNSSD_IPC_SOURCE_DIR="$source_dir"
consumer c99 "$work/c99-fetchcontent" -DDNSSD_IPC_FROM=fetchcontent -DDNSSD_IPC_SOURCE_DIR="$source_dir"
# Taken in as a subproject, the library brings no tests, no examples and none
# of its own warnings-as-errors.
for build in "$work/cxx-subdirectory" "$work/c99-fetchcontent"; do
    if grep -qE '^(dnssd_ipc_tests|c99_roundtrip|request_roundtrip)[: ]' <<<"$(ninja -C "$build" -t targets all)"; then
        fail "$build: the library's tests or examples are part of the consumer's build"
    fi
    if grep '"command"' "$build/compile_commands.json" | grep 'src/dnssd_ipc\.cpp' | grep -- '-Werror' >/dev/null; then
        fail "$build: the library is compiled with -Werror"
    fi
done
echo "install-check.sh: installed static and shared into one prefix; every README snippet and consumer ran"
