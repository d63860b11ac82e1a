#!/usr/bin/env bash
# in-fresh-prefix.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under
# Wine in a prefix made anew for it, with a Wine server of its own, as a
# user's first install would find the system. The display is the caller's.
set -euo pipefail
prefix=$1
shift
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
# No menu entries or file types written into this machine's desktop.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Made without a display, so that no set-up dialog can wait; its server and
# desktop end with it, so that the run's desktop takes the display.
(unset DISPLAY; wineboot -i >/dev/null 2>&1 </dev/null)
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
status=0
wine "$@" </dev/null || status=$?
exit "$status"
