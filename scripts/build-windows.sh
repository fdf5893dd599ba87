#!/usr/bin/env bash
# The Windows build, made on this Debian 12 machine: MinGW-w64 cross-compiles the programs that
# run on Windows workstations into build-windows/bin/, each .exe linked statically so that it
# stands alone.
#
#   bash scripts/build-windows.sh          # installs what it needs, builds
#   bash scripts/build-windows.sh --test   # the same, then runs the Windows tests under wine
#
# The libraries Debian has no MinGW build of (libsodium, PCRE2, GoogleTest) are built first
# from Debian's own source packages of the versions the Linux build uses, fetched through a
# private apt configuration that adds only deb-src entries for the system's own archive; the
# system's lists stay as they are. They are kept in build-windows/deps/ and built again only
# when the versions change.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
DEPS=$OUT/deps
SYSROOT=$DEPS/sysroot
HOST=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/windows-toolchain.cmake
RUN_TESTS=0
for arg in "$@"; do
    case "$arg" in
        --test) RUN_TESTS=1 ;;
        *) echo "usage: $0 [--test]" >&2; exit 2 ;;
    esac
done

# ---- Packages ---------------------------------------------------------------------------------
PACKAGES=(
    g++-mingw-w64-x86-64-posix wine64 wine fonts-wine wixl msitools
    autoconf automake libtool dpkg-dev g++ cmake make pkg-config
    libsodium-dev libpcre2-dev googletest libasio-dev
    xvfb xauth xdotool imagemagick x11-utils
)
missing=()
for p in "${PACKAGES[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) != *"install ok installed"* ]]; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -ne 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get -qq -o DPkg::Lock::Timeout=600 update >/dev/null
    $SUDO apt-get -qq -y -o DPkg::Lock::Timeout=600 install --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

version_of() { dpkg-query -W -f='${Version}' "$1"; }
SODIUM_VERSION=$(version_of libsodium-dev)
PCRE2_VERSION=$(version_of libpcre2-dev)
GTEST_VERSION=$(version_of googletest)
STAMP="libsodium $SODIUM_VERSION; pcre2 $PCRE2_VERSION; googletest $GTEST_VERSION"

# ---- Libraries from Debian's sources ----------------------------------------------------------
# deb-src entries for every archive the system takes its packages from, read from its own
# configuration (deb822 files and one-line lists alike).
write_source_list() {
    local out=$1 f
    : > "$out"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$f" >> "$out"
        printf '\n' >> "$out"
    done
    local legacy=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        while read -r kind rest; do
            [ "$kind" = deb ] && legacy+=("deb-src $rest")
        done < <(grep -E '^[[:space:]]*deb[[:space:]]' "$f")
    done
    if [ ${#legacy[@]} -ne 0 ]; then
        printf '%s\n' "${legacy[@]}" > "${out%.sources}.list"
    fi
}

fetch_sources() {
    local apt=$DEPS/apt
    rm -rf "$apt"
    mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
    write_source_list "$apt/parts/deb-src.sources"
    printf 'Dir::Etc::SourceList "/dev/null";\nDir::Etc::SourceParts "%s";\nDir::State::Lists "%s";\nDir::Cache "%s";\n' \
        "$apt/parts" "$apt/lists" "$apt/cache" > "$apt/apt.conf"
    export APT_CONFIG=$apt/apt.conf
    apt-get -qq -o DPkg::Lock::Timeout=600 update
    rm -rf "$DEPS/src"
    mkdir -p "$DEPS/src"
    fetch_source libsodium "$SODIUM_VERSION"
    fetch_source pcre2 "$PCRE2_VERSION"
    unset APT_CONFIG
}

# The source of exactly the version installed; when the archive cannot hand that one out (a
# mirror that carries the binary update but not its source), the newest source it has of the
# same upstream release, said aloud.
fetch_source() {
    local package=$1 version=$2
    if (cd "$DEPS/src" && apt-get -qq source "$package=$version" >/dev/null 2>&1); then
        return 0
    fi
    local upstream=${version%-*} candidate
    for candidate in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' |
                           grep -F "$upstream-" | sort -Vr | uniq); do
        [ "$candidate" = "$version" ] && continue
        if (cd "$DEPS/src" && apt-get -qq source "$package=$candidate" >/dev/null 2>&1); then
            echo "Note: the source of $package $version is not in the archive; built $candidate instead."
            return 0
        fi
    done
    echo "The source of $package $version cannot be fetched." >&2
    return 1
}
# Runs a step of a library's build with its output in a log, shown only when the step fails.
quietly() {
    local log=$DEPS/build/step.log
    if ! "$@" >"$log" 2>&1; then
        echo "Failed: $*" >&2
        tail -40 "$log" >&2
        return 1
    fi
}

build_libraries() {
    echo "Building libsodium $SODIUM_VERSION, PCRE2 $PCRE2_VERSION and GoogleTest $GTEST_VERSION for Windows..."
    rm -rf "$SYSROOT" "$DEPS/build"
    mkdir -p "$SYSROOT" "$DEPS/build"
    fetch_sources

    local sodium pcre2
    sodium=$(find "$DEPS/src" -maxdepth 1 -type d -name 'libsodium-*' | head -1)
    pcre2=$(find "$DEPS/src" -maxdepth 1 -type d -name 'pcre2-*' | head -1)
    (cd "$sodium" && quietly ./autogen.sh -s &&
        quietly ./configure --host=$HOST --prefix="$SYSROOT" --disable-shared --enable-static \
            CC=$HOST-gcc-posix &&
        quietly make -j2 && quietly make install)

    local common=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTELLWICK_WINDOWS_SYSROOT="$SYSROOT"
                  -DCMAKE_INSTALL_PREFIX="$SYSROOT" -DCMAKE_BUILD_TYPE=Release
                  -DBUILD_SHARED_LIBS=OFF)
    quietly cmake -S "$pcre2" -B "$DEPS/build/pcre2" "${common[@]}" -DBUILD_STATIC_LIBS=ON \
        -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF
    quietly cmake --build "$DEPS/build/pcre2" -j2 --target install

    quietly cmake -S /usr/src/googletest -B "$DEPS/build/googletest" "${common[@]}"
    quietly cmake --build "$DEPS/build/googletest" -j2 --target install

    echo "$STAMP" > "$SYSROOT/.versions"
}

if [ ! -f "$SYSROOT/.versions" ] || [ "$(cat "$SYSROOT/.versions")" != "$STAMP" ]; then
    build_libraries
fi

# ---- The programs -----------------------------------------------------------------------------
cmake -S "$ROOT" -B "$OUT" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTELLWICK_WINDOWS_SYSROOT="$SYSROOT" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELLWICK_WERROR=ON >/dev/null
cmake --build "$OUT" -j2

[ "$RUN_TESTS" = 1 ] || exit 0

# ---- Tests under wine -------------------------------------------------------------------------
# A private display with a window manager (consoles and windows under wine need one; the wine
# server starts with it), one prefix for the build, and a persistent wine server, so that each
# test program starts in a fraction of a second instead of waiting for the server to go idle.
export WINEPREFIX=$OUT/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'bash "$ROOT/tests/windows/wine.sh" stop "$WINEPREFIX"' EXIT
bash "$ROOT/tests/windows/wine.sh" start "$WINEPREFIX"
DISPLAY=$(cat "$WINEPREFIX.display")
export DISPLAY
(cd "$OUT" && ctest --output-on-failure -j2 --timeout 300)
