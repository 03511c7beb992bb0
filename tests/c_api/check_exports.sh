#!/usr/bin/env bash
# The shared library exports exactly the flat functions the public header
# declares (every orvex_ function of the header, and no other orvex_ symbol).
set -euo pipefail
lib="$1"
header="$2"
declared="$(grep -oE '\borvex_[A-Za-z0-9_]+\(' "$header" | tr -d '(' | sort -u)"
exported="$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | grep -E '^orvex_' | sort -u)"
missing="$(comm -23 <(echo "$declared") <(echo "$exported"))"
extra="$(comm -13 <(echo "$declared") <(echo "$exported"))"
status=0
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra"; status=1; fi
echo "$(echo "$declared" | wc -l) flat functions declared"
exit $status
