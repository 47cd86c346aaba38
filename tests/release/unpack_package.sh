#!/bin/sh
# Builds the package of this build tree with CPack and unpacks it as dpkg
# would install it, into a directory the package tests then read:
#   <directory>/out/*.deb   the package
#   <directory>/root/       its files, as dpkg-deb -x lays them out
# Usage: unpack_package.sh CPackConfig.cmake DIRECTORY
set -eu
config=$1
directory=$2
rm -rf "$directory"
mkdir -p "$directory"
cpack --config "$config" -B "$directory/out" >"$directory/cpack.log" 2>&1 || {
  cat "$directory/cpack.log" >&2
  exit 1
}
set -- "$directory"/out/*.deb
[ "$#" -eq 1 ] && [ -f "$1" ] || { echo "expected one .deb in $directory/out, found: $*" >&2; exit 1; }
dpkg-deb -x "$1" "$directory/root"
ln -s "$1" "$directory/package.deb"
