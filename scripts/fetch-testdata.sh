#!/usr/bin/env bash
# Fetches the sample photos and the video the tests use from Debian's opencv-doc package
# into a cache folder outside the source tree and checks them against the
# committed sha256 list (scripts/testdata.sha256).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${ORVEX_TESTDATA_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvex-testdata}"
list="$here/testdata.sha256"

if [ -d "$cache" ] && (cd "$cache" && sha256sum --quiet -c "$list" >/dev/null 2>&1); then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  if ! apt-get download opencv-doc >/dev/null 2>&1; then
    apt-get update -qq >/dev/null 2>&1 || true
    apt-get download opencv-doc >/dev/null
  fi
  dpkg -x opencv-doc_*.deb unpacked
)
mkdir -p "$cache"
while read -r _sum name; do
  src="$(find "$work/unpacked" -name "$name" -print -quit)"
  if [ -z "$src" ]; then
    echo "fetch-testdata: $name is not in opencv-doc" >&2
    exit 1
  fi
  case "$src" in
    *.gz) gunzip -c "$src" > "$cache/$name" ;;
    *) cp "$src" "$cache/$name" ;;
  esac
done < <(awk '{print $1, $2}' "$list")
(cd "$cache" && sha256sum --quiet -c "$list")
echo "fetch-testdata: photos in $cache"
