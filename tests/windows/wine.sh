#!/usr/bin/env bash
# The wine session of the Windows build's tests:
#   wine.sh start PREFIX   makes the prefix when it is missing, starts a private X display
#                          (Xvfb, with openbox as its window manager) and a persistent wine
#                          server on it, so that each program starts at once and its windows
#                          can be found; the display's name goes to PREFIX.display;
#   wine.sh stop PREFIX    ends that server, the window manager and the display.
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=$prefix.pids
case "$action" in
    start)
        mkdir -p "$(dirname "$prefix")"
        display_file=$(mktemp)
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" \
            </dev/null >/dev/null 2>&1 &
        echo $! > "$pids"
        for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
        export DISPLAY=":$(cat "$display_file")"
        rm -f "$display_file"
        echo "$DISPLAY" > "$prefix.display"
        if command -v openbox >/dev/null; then
            openbox </dev/null >/dev/null 2>&1 &
            echo $! >> "$pids"
        fi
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
        if [ -f "$pids" ]; then
            while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$pids"
            rm -f "$pids"
        fi
        rm -f "$prefix.display"
        ;;
esac
