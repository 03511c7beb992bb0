#!/usr/bin/env bash
# The shared library exports exactly the interface its public headers declare:
# the flat orvex_ functions of orvex.h, the C functions of ImageTraining.h,
# and the classes (members, type
# information, virtual tables) and free functions of namespace orvexAR that
# the C++ headers mark ORVEX_API. Any other exported symbol (another orvex_
# function, an internal class, standard-library code the engine instantiates)
# fails the check, as does a declared name the library does not export.
#   check_exports.sh LIBRARY INCLUDE_DIR      (INCLUDE_DIR holds orvexAR/)
set -euo pipefail
lib="$1"
headers="$2/orvexAR"

cxx_headers=()
for h in "$headers"/*.h; do
  case "$(basename "$h")" in orvex.h | ImageTraining.h) ;; *) cxx_headers+=("$h") ;; esac
done
flat="$({ grep -oE '\borvex_[A-Za-z0-9_]+\(' "$headers/orvex.h"
  grep -E '^ORVEX_API ' "$headers/ImageTraining.h" | grep -oE '[A-Za-z_][A-Za-z0-9_]*\('; } |
  tr -d '(' | sort -u)"
classes="$(grep -ohE '\bclass ORVEX_API [A-Za-z0-9_]+' "${cxx_headers[@]}" | awk '{print $3}' | sort -u)"
functions="$(grep -hE '^ORVEX_API ' "${cxx_headers[@]}" |
  sed -E 's/^ORVEX_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/' | sort -u)"

symbols="$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)"
is_in() { grep -qxF "$1" <<<"$2"; }

exported_flat=""
exported_classes=""
exported_functions=""
extra=""
while IFS= read -r symbol; do
  if [[ "$symbol" =~ ^([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
    exported_flat+="${BASH_REMATCH[1]}"$'\n'
    is_in "${BASH_REMATCH[1]}" "$flat" || extra+="$symbol"$'\n'
  elif [[ "$symbol" =~ ^(typeinfo\ for|typeinfo\ name\ for|vtable\ for)\ orvexAR::([A-Za-z0-9_]+)$ ]]; then
    exported_classes+="${BASH_REMATCH[2]}"$'\n'
    is_in "${BASH_REMATCH[2]}" "$classes" || extra+="$symbol"$'\n'
  elif [[ "$symbol" =~ ^orvexAR::([A-Za-z0-9_]+)::[~A-Za-z0-9_]+\( ]]; then
    is_in "${BASH_REMATCH[1]}" "$classes" || extra+="$symbol"$'\n'
  elif [[ "$symbol" =~ ^orvexAR::([A-Za-z0-9_]+)\( ]]; then
    exported_functions+="${BASH_REMATCH[1]}"$'\n'
    is_in "${BASH_REMATCH[1]}" "$functions" || extra+="$symbol"$'\n'
  else
    extra+="$symbol"$'\n'
  fi
done <<<"$symbols"

missing=""
for name in $flat; do is_in "$name" "$exported_flat" || missing+="$name"$'\n'; done
for name in $classes; do is_in "$name" "$exported_classes" || missing+="class orvexAR::$name"$'\n'; done
for name in $functions; do
  is_in "$name" "$exported_functions" || missing+="orvexAR::$name"$'\n'
done

status=0
if [ -n "$missing" ]; then printf 'declared but not exported:\n%s' "$missing"; status=1; fi
if [ -n "$extra" ]; then printf 'exported but not declared:\n%s' "$extra"; status=1; fi
echo "$(wc -w <<<"$flat") flat functions, $(wc -w <<<"$classes") classes," \
  "$(wc -w <<<"$functions") free functions declared"
exit $status
