#!/usr/bin/env bash
# Fails, listing them, when a file breaks the layering the build relies on:
#  1. code above the platform layer includes a system header: the programs reach the operating
#     system only through common/platform/, so that each system's implementation (posix/,
#     win32/) can stand beside the other;
#  2. the common code includes Qt outside the platform layer's Qt half (common/platform/qt/,
#     common/platform/posix/qt/): the sender and the Windows programs are built without Qt;
#  3. the platform layer includes project code above it: it stands on common/text.h alone.
# Tests, fuzz targets and benchmarks may include what they need and are not checked.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# POSIX, C and Windows headers that only an operating system gives (the C++ standard headers,
# Qt and the libraries the project builds on are fine anywhere).
system_headers='unistd\.h|sys/[^>]*|fcntl\.h|signal\.h|csignal|poll\.h|pthread\.h|netinet/[^>]*|arpa/[^>]*|netdb\.h|net/[^>]*|ifaddrs\.h|pwd\.h|grp\.h|errno\.h|cerrno|time\.h|dirent\.h|termios\.h|syslog\.h|dlfcn\.h|spawn\.h|sched\.h|semaphore\.h|ucontext\.h|execinfo\.h|locale\.h|wctype\.h|systemd/[^>]*|xcb/[^>]*|X11/[^>]*|windows\.h|winsock2?\.h|ws2tcpip\.h|mswsock\.h|shellapi\.h|shlobj\.h|aclapi\.h|sddl\.h|winreg\.h|winbase\.h|winuser\.h|commctrl\.h|objbase\.h|oleacc\.h|uxtheme\.h|process\.h|io\.h|direct\.h|conio\.h'
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
status=0

found=$(grep -rnE --include='*.cpp' --include='*.h' "${include}<(${system_headers})>" \
            common client cli server | grep -v '^common/platform/' || true)
if [[ -n "$found" ]]; then
    echo "System headers above the platform layer (use or add a function in common/platform/):"
    echo "$found"
    status=1
fi

found=$(grep -rnE --include='*.cpp' --include='*.h' "${include}<Q[A-Za-z]*>" common |
            grep -vE '^common/platform/(posix/)?qt/' || true)
if [[ -n "$found" ]]; then
    echo "Qt in the common code (only common/platform/qt/ may use it):"
    echo "$found"
    status=1
fi

found=$(grep -rnE --include='*.cpp' --include='*.h' "${include}\"" common/platform |
            grep -vE ":[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*\"common/(platform/[^\"]*|text\.h)\"" ||
            true)
if [[ -n "$found" ]]; then
    echo "The platform layer includes code above it (it may use common/text.h alone):"
    echo "$found"
    status=1
fi

[[ $status -eq 0 ]] && echo "Layers: no system header above common/platform/, no Qt in the common code, the platform layer stands alone."
exit $status
