#!/usr/bin/env bash
# The Windows client's MSI under wine, in a wine prefix of its own: a silent per-machine install
# with the public properties, what it puts where (programs, commented cln_config.ini with the
# properties, the shortcut that starts the client at log-on in its folder, the event source),
# an upgrade that replaces the programs and keeps an edited cln_config.ini, and an uninstall
# that takes everything away again.
#   msi_test.sh MSI STAGE BUILD   (STAGE: the folder the MSI was built from; BUILD: build-msi.sh)
set -euo pipefail
msi=$(realpath "$1")
stage=$(realpath "$2")
build_msi=$(realpath "$3")
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wine=/usr/lib/wine/wine64
fail() { echo "FAILED: $*"; exit 1; }

"$wine" wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p 2>/dev/null
c=$WINEPREFIX/drive_c
files="$c/Program Files/Tellwick"
config="$c/ProgramData/Tellwick/cln_config.ini"
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp/Tellwick Client.lnk"
source_key='HKLM\SYSTEM\CurrentControlSet\services\eventlog\Application\Tellwick Client'

# ---- A silent install with the properties ------------------------------------------------------
"$wine" msiexec /i "$(winepath -w "$msi" 2>/dev/null || echo "Z:$msi")" /qn PORT=48123 \
    'OPERATORKEY=C:\keys\operator.pub' 'OFFICEKEY=C:\keys\office.key' || fail "install"
for f in tellwick_client.exe tellwick_cli.exe tellwick_configure.exe; do
    [ -f "$files/$f" ] || fail "$f not installed"
done
[ -f "$config" ] || fail "no cln_config.ini"
tr -d '\r' < "$config" > "$work/config"
head -1 "$work/config" | grep -q '^; Tellwick Client settings' || fail "the comments are gone"
grep -qx 'Net.PortListen = 48123' "$work/config" || fail "PORT not written: $(cat "$work/config")"
grep -qx 'Sec.OperatorKey = C:\\keys\\operator.pub' "$work/config" || fail "OPERATORKEY not written"
grep -qx 'Sec.OfficeKey = C:\\keys\\office.key' "$work/config" || fail "OFFICEKEY not written"
grep -qx 'Net.PortSender = 47128' "$work/config" || fail "the other keys changed"

# The client starts at log-on for every user, in the folder of its configuration.
[ -f "$shortcut" ] || fail "no shortcut in the common Startup folder"
names=$( (strings -e l "$shortcut"; strings "$shortcut") | tr -d '\r')
grep -qix 'C:\\ProgramData\\Tellwick\\\?' <<<"$names" || fail "the shortcut's folder: $names"
grep -qix 'C:\\Program Files\\Tellwick\\tellwick_client.exe' <<<"$names" ||
    fail "the shortcut's target: $names"

# The event source names the installed program, as an expandable string.
query=$("$wine" reg query "$source_key" /v EventMessageFile 2>/dev/null | tr -d '\r')
grep -q 'REG_EXPAND_SZ' <<<"$query" || fail "EventMessageFile: $query"
grep -qi 'C:\\Program Files\\Tellwick\\tellwick_client.exe' <<<"$query" || fail "EventMessageFile: $query"

# Started where the shortcut starts it, the installed client reads the installed file: the
# keys it names do not exist, so it stops with their box.
started=$(cd "$c/ProgramData/Tellwick" && TELLWICK_NONINTERACTIVE=1 \
          "$wine" "$files/tellwick_client.exe" 2>&1 >/dev/null | tr -d '\r' || true)
grep -q 'Error!: C:\\keys\\operator.pub: the key file is missing' <<<"$started" ||
    fail "the installed client did not read its configuration: $started"

# ---- An upgrade keeps an edited cln_config.ini and replaces the programs -------------------------
printf '; edited by the administrator\r\n' >> "$config"
sed -i 's/^Net.PortSender = 47128/Net.PortSender = 40000/' "$config"
cp "$config" "$work/edited"
mkdir "$work/stage"
cp "$stage"/* "$work/stage/"
printf 'a newer build' >> "$work/stage/tellwick_cli.exe"  # a program that differs
bash "$build_msi" 99.0.0 "$work/stage" "$work/upgrade.msi"
"$wine" msiexec /i "Z:$work/upgrade.msi" /qn || fail "upgrade"
cmp -s "$config" "$work/edited" || fail "the upgrade changed the edited cln_config.ini"
cmp -s "$files/tellwick_cli.exe" "$work/stage/tellwick_cli.exe" || fail "the programs were not replaced"
products=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
           tr -d '\r' | grep -c 'DisplayName.*Tellwick Client' || true)
[ "$products" = 1 ] || fail "$products products installed after the upgrade"

# ---- Uninstall ---------------------------------------------------------------------------------
"$wine" msiexec /x "Z:$work/upgrade.msi" /qn || fail "uninstall"
for f in tellwick_client.exe tellwick_cli.exe tellwick_configure.exe; do
    [ ! -e "$files/$f" ] || fail "$f left behind"
done
[ ! -e "$config" ] || fail "cln_config.ini left behind"
[ ! -e "$shortcut" ] || fail "the shortcut left behind"
if "$wine" reg query "$source_key" /v EventMessageFile >/dev/null 2>&1; then
    fail "the event source left behind"
fi
echo "install, upgrade and uninstall as they should be"
