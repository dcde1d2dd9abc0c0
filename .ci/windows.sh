#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 into build-win, and every
# test run under wine: the black-box suites (tests/test_*.py, through CTest,
# each one python3 -m unittest) against kestmgr.exe and vesk.exe, and the unit
# tests; then the .zip, from a build without the tests, and its check.
# Installs what a fresh Debian machine lacks first. Arguments go to
# the configure step (e.g. -DKEST_WERROR=OFF). tests/winekit.sh keeps one
# wine server running for all the programs the tests start.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build-win

bash tools/setup.sh windows

echo "== libarchive and liblzma for Windows"
# Built once from Debian's source packages into build-win-libs, and kept
# there until their versions, the compiler or the script change.
libs_start=$SECONDS
bash tools/build-win-libs.sh build-win-libs
echo "libraries: $((SECONDS - libs_start)) s"

echo "== Windows build"
# CLI11 is header-only: the host's copy serves the cross build, from a
# directory of its own (all of /usr/include would hide mingw-w64's headers).
mkdir -p "$build/host-headers"
ln -sfn /usr/include/CLI "$build/host-headers/CLI"
# Optimised as a release is, without debug information: nothing reads it
# under wine, the package strips it, and it makes the compile take half as
# long again.
release=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKEST_WERROR=ON -DKEST_TESTS=ON \
  "${release[@]}" -DCLI11_INCLUDE_DIR="$build/host-headers" \
  -DKEST_WIN_LIBS="$PWD/build-win-libs" "$@"
cmake --build "$build" -j2

echo "== wine"
# A private prefix, and one server for every program the tests start.
export WINEPREFIX=$build/wineprefix WINEARCH=win64
kit=$PWD/tests/winekit.sh
/bin/sh "$kit" start "$build/tests/keep_exit_status.exe"
trap '/bin/sh "$kit" stop' EXIT
start=$(date +%s%N)
# In a scratch directory: vesk takes the lock of the directory it runs in.
scratch=$(mktemp -d)
for _ in 1 2 3 4 5; do (cd "$scratch" && /bin/sh "$kit" run "$build/vesk/vesk.exe" </dev/null >/dev/null 2>&1) || true; done
rm -rf "$scratch"
echo "wine: $(( ($(date +%s%N) - start) / 5000000 )) ms per program start with the persistent server"

echo "== tests under wine"
export KEST_RUNNER="/bin/sh $kit run"
ctest --test-dir "$build" --output-on-failure -j2

echo "== the same keys on both hosts"
if [ -x build/kestmgr/kestmgr ]; then
  python3 tests/compare_hosts.py build "$build"
else
  echo "skipped: no Linux build in build/ (run the README's test command first)"
fi

echo "== Windows package"
# A build of its own, without the tests, as a packager makes it: the package
# target builds the two programs and their texts and nothing else.
pkg=$PWD/build-win-pkg
# The same flags as the build above, so that ccache, where .ci/run turns it
# on, hands this build that one's objects.
cmake -S . -B "$pkg" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKEST_WERROR=ON -DKEST_TESTS=OFF \
  "${release[@]}" -DCLI11_INCLUDE_DIR="$build/host-headers" \
  -DKEST_WIN_LIBS="$PWD/build-win-libs" "$@"
cmake --build "$pkg" -j2 --target package
python3 tests/windows_package_check.py "$pkg"
