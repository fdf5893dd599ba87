#!/usr/bin/env bash
# Builds the Windows client's MSI from a folder that holds the programs and cln_config.ini:
#   build-msi.sh VERSION STAGE OUT.msi
# wixl builds the package from tellwick-client.wxs; two things the WiX source says but wixl
# cannot write are set in its tables afterwards with msibuild.
set -euo pipefail
version=$1
stage=$2
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
cd "$stage"
wixl -a x64 -D Version="$version" -o "$out" "$here/tellwick-client.wxs"
# The event source's message file as an expandable string ("#%"), as the client writes it.
msibuild "$out" -q "UPDATE \`Registry\` SET \`Value\` = '#%[INSTALLDIR]tellwick_client.exe' WHERE \`Name\` = 'EventMessageFile'"
# cln_config.ini is never overwritten once it is there (msidbComponentAttributesNeverOverwrite):
# an upgrade keeps what an administrator edited; an uninstall still takes it away.
msibuild "$out" -q "UPDATE \`Component\` SET \`Attributes\` = 384 WHERE \`Component\` = 'Config'"
