#!/usr/bin/env bash
# scripts/check-layers.sh on small planted trees: each kind of violation fails the check and is
# named, and a tree without one passes.
set -euo pipefail
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/common/platform/posix "$tree"/common/platform/qt "$tree"/client "$tree"/cli "$tree"/server

plant() { printf '%s\n' "$2" > "$tree/$1"; }
expect() {  # expect PASS|FAIL [file named in the output]
    local out rc=0
    out=$(bash "$script" "$tree" 2>&1) || rc=$?
    if [ "$1" = PASS ] && [ $rc -ne 0 ]; then echo "expected a pass: $out"; exit 1; fi
    if [ "$1" = FAIL ] && [ $rc -eq 0 ]; then echo "expected a failure for $2: $out"; exit 1; fi
    if [ -n "${2:-}" ] && ! grep -qF "$2" <<<"$out"; then echo "$2 not named: $out"; exit 1; fi
}

# Allowed everywhere it stands.
plant common/platform/posix/a.cpp '#include <unistd.h>
#include "common/platform/a.h"
#include "common/text.h"'
plant common/platform/qt/b.cpp '#include <QString>'
plant common/c.cpp '#include <vector>
#include "common/platform/a.h"'
plant client/d.cpp '#include <QWidget>'
expect PASS

plant client/e.cpp '#include <windows.h>'
expect FAIL client/e.cpp
rm "$tree/client/e.cpp"

plant cli/f.cpp '  #  include <sys/socket.h>'
expect FAIL cli/f.cpp
rm "$tree/cli/f.cpp"

plant common/g.cpp '#include <QByteArray>'
expect FAIL common/g.cpp
rm "$tree/common/g.cpp"

plant common/platform/posix/h.cpp '#include "common/files.h"'
expect FAIL common/platform/posix/h.cpp
rm "$tree/common/platform/posix/h.cpp"

expect PASS
echo "every planted violation was caught"
