#!/usr/bin/env bash
# The wine prefix of the Windows build for the tests that run its programs from Linux:
#   wine.sh start PREFIX   makes the prefix when it is missing and starts a persistent wine
#                          server for it, so each program starts at once;
#   wine.sh stop PREFIX    ends that server (and only that one).
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
    start)
        if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
            /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
            # Until the first server has written the new prefix out and gone.
            wineserver -w
        fi
        # A server of this prefix that still runs is as good as a new one.
        wineserver -p 2>/dev/null || true
        /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1
        ;;
    stop)
        wineserver -k 2>/dev/null || true
        ;;
esac
