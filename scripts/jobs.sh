# Sourced by the build scripts: sets `jobs`, the number of parallel build and
# test jobs. ORVEX_JOBS caps it on a shared machine; default: every core.
jobs="${ORVEX_JOBS:-$(nproc)}"
case "$jobs" in
  '' | *[!0-9]* | 0)
    echo "ORVEX_JOBS must be a positive whole number (it is '$jobs')" >&2
    exit 2
    ;;
esac
