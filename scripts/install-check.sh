#!/usr/bin/env bash
# Installs the release build into a temporary prefix and uses it the way an
# application does: checks the installed tree and the installed library's
# exported symbols, builds the two consumers of examples/ (copied out of the
# source tree) against that prefix only, and runs them on a sample photo.
#   bash scripts/install-check.sh [JOBS]   (default: ORVEX_JOBS, else every core)
# Builds in build/release, the folder scripts/replay.sh uses.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -n "${1:-}" ]; then ORVEX_JOBS="$1"; fi
. "$root/scripts/jobs.sh"
photo="${ORVEX_TESTDATA_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvex-testdata}/left01.jpg"

fail() { echo "install-check: $*" >&2; exit 1; }

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$jobs"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
case "$work/" in "$root"/*) fail "the temporary folder $work is inside $root" ;; esac
prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
version="$(pkg-config --modversion orvex)"
major="${version%%.*}"

# The installed tree: the libraries, the public headers, the replay tool and
# the package files, nothing else.
expected() {
  for lib in OrvexARSDKFramework OrvexVideoFramework; do
    printf 'lib/lib%s.so\nlib/lib%s.so.%s\nlib/lib%s.so.%s\n' \
      "$lib" "$lib" "$major" "$lib" "$version"
  done
  for h in runtime/include/orvexAR/*.h; do echo "include/orvexAR/$(basename "$h")"; done
  for h in video/include/orvexVideo/*.h; do echo "include/orvexVideo/$(basename "$h")"; done
  echo bin/orvex_replay
  printf 'lib/cmake/Orvex/%s\n' OrvexConfig.cmake OrvexConfigVersion.cmake \
    OrvexTargets.cmake OrvexTargets-release.cmake
  echo lib/pkgconfig/orvex.pc
}
installed="$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's#^\./##' | sort)"
if ! diff <(expected | sort) <(echo "$installed") >"$work/tree.diff"; then
  cat "$work/tree.diff" >&2
  fail "the installed tree differs from the expected files (< missing, > unexpected)"
fi
soname="$(readelf -d "$prefix/lib/libOrvexARSDKFramework.so.$version" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[ "$soname" = "libOrvexARSDKFramework.so.$major" ] || fail "SONAME is '$soname'"
if grep -rlF "$root" "$prefix/include" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  fail "installed package files name the source or build tree"
fi
for binary in "$prefix"/lib/*.so."$version" "$prefix/bin/orvex_replay"; do
  if readelf -d "$binary" | grep -E 'RPATH|RUNPATH' | grep -qF "$root"; then
    fail "$binary has a run path into the build tree"
  fi
done
echo "installed tree: $(wc -l <<<"$installed") files, SONAME $soname"

bash tests/c_api/check_exports.sh "$prefix/lib/libOrvexARSDKFramework.so" "$prefix/include"
# The video library exports its version symbols and the player class (and,
# where built, the object runtime's class records) and links none of the AR
# library's code or packages.
video="$prefix/lib/libOrvexVideoFramework.so.$version"
extra="$(nm -DC --defined-only "$video" | cut -d' ' -f3- |
  grep -vE '^(OrvexVideoFrameworkVersion(Number|String)|orvexVideo::VideoCaptureController::.*)$' |
  grep -vE 'VideoCaptureController' || true)"
[ -z "$extra" ] || fail "the video library exports more than its interface: $extra"
for name in OrvexVideoFrameworkVersionNumber OrvexVideoFrameworkVersionString; do
  nm -D --defined-only "$video" | grep -qw "$name" || fail "the video library does not export $name"
done
if readelf -d "$video" | grep NEEDED | grep -qiE 'OrvexARSDK|opencv|ceres'; then
  fail "the video library links the AR library or its packages"
fi
echo '#include <orvexVideo/VideoCaptureController.h>' |
  c++ -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - || fail "the video header does not compile alone"
"$prefix/bin/orvex_replay" --help >/dev/null

# The consumers, built outside the tree against the prefix only: their
# compile and link lines must not reach into the source or build tree.
cp -r examples "$work/examples"
no_tree_paths() {  # log-file what
  grep -qF -- "$prefix" "$1" || fail "$2 was not built against $prefix"
  if grep -F -- "$root" "$1" >&2; then fail "$2 reaches into $root"; fi
}
runs() {  # executable what
  local loaded out
  loaded="$(ldd "$1" | awk -v name="libOrvexARSDKFramework.so.$major" '$1 == name {print $3}')"
  if [ -z "$loaded" ] ||
     [ "$(realpath "$loaded")" != "$(realpath "$prefix/lib/libOrvexARSDKFramework.so.$version")" ]; then
    fail "$2 loads '$loaded', not the installed library"
  fi
  out="$(env -u LD_LIBRARY_PATH "$1" "$photo")" || fail "$2 failed"
  echo "$out"
  grep -qF "$version" <<<"$out" || fail "$2 did not print the engine version $version"
}

cmake -S "$work/examples/cpp_find_package" -B "$work/cpp-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found="$(sed -n 's/^Orvex_DIR:PATH=//p' "$work/cpp-build/CMakeCache.txt")"
[ "$found" = "$prefix/lib/cmake/Orvex" ] || fail "find_package(Orvex) found '$found'"
cmake --build "$work/cpp-build" --verbose >"$work/cpp-build.log" 2>&1 ||
  { cat "$work/cpp-build.log" >&2; fail "the CMake consumer does not build"; }
no_tree_paths "$work/cpp-build.log" "the CMake consumer"
runs "$work/cpp-build/orvex_example_cpp" "the CMake consumer"

[ "$(pkg-config --variable=pcfiledir orvex)" = "$prefix/lib/pkgconfig" ] ||
  fail "pkg-config finds another orvex.pc"
make -C "$work/examples/c_pkg_config" >"$work/c-build.log" 2>&1 ||
  { cat "$work/c-build.log" >&2; fail "the pkg-config consumer does not build"; }
no_tree_paths "$work/c-build.log" "the pkg-config consumer"
runs "$work/examples/c_pkg_config/orvex_example_c" "the pkg-config consumer"
echo "install-check: both consumers built against $prefix and ran"
