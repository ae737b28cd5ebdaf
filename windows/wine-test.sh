#!/usr/bin/env bash
# Runs the Windows test program under wine, headless, in a wine prefix that is set up on first
# use. The prefix lives outside the source tree (VELNO_WINEPREFIX, by default in the temporary
# folder): its drive Z: links to /, and a link to / inside the tree would send any recursive copy
# of it, such as R CMD build's, down the whole filesystem.
# Usage: wine-test.sh BUILD_DIR   (holding run/velno_test.exe, run/VELNO.dll and run/R.dll)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)

# Debian's wine64 package puts the 64-bit loader and server under /usr/lib/wine; the wine
# package adds wrappers on the PATH.
first_command() {
  local candidate
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null; then
      command -v "$candidate"
      return
    fi
  done
}
wine=$(first_command /usr/lib/wine/wine64 wine64 wine)
wineserver=$(first_command /usr/lib/wine/wineserver64 wineserver64 wineserver)
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "wine-test: no 64-bit wine found (Debian package wine64)" >&2
  exit 1
fi

export WINEPREFIX="${VELNO_WINEPREFIX:-${TMPDIR:-/tmp}/velno-wineprefix-$(id -u)}"
export WINEDEBUG=-all
# No Mono or Gecko: the prefix would otherwise offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A prefix is ready once wineboot has finished and the server has written the registry out;
# anything short of that is started afresh.
if [ ! -f "$WINEPREFIX/.velno-ready" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  log="$build/wineboot.log"
  # Without 32-bit wine, wineboot reports that it cannot start syswow64 programs; that is all
  # it misses here.
  if ! "$wine" wineboot --init </dev/null >"$log" 2>&1 || ! "$wineserver" -w; then
    echo "wine-test: setting up the wine prefix failed:" >&2
    cat "$log" >&2
    exit 1
  fi
  touch "$WINEPREFIX/.velno-ready"
fi

cd "$build/run"
status=0
"$wine" velno_test.exe VELNO.dll </dev/null | tr -d '\r' || status=$?
# Leave no server of this prefix behind.
"$wineserver" -w
exit "$status"
