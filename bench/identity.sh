#!/usr/bin/env bash
# Shows that this build writes the same bytes as a baseline build: catalog of
# the catalog benchmark's database and of 100,001 small boards, extract of the
# extract benchmark's board, and assets of
# a board of 3,000 small assets with duplicates, missing files, several
# references to one asset and assets referenced without a row.
# Usage: bench/identity.sh BASELINE-BUILD [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$(cd "$1" && pwd)
build=$(cd "${2:-$root/build}" && pwd)
work=$(mktemp -d /var/tmp/orvalise-bench-identity-XXXXXX)
trap 'rm -rf "$work"' EXIT

same() {  # same WHAT FILE-A FILE-B
  if cmp -s "$2" "$3"; then
    echo "same: $1 ($(stat -c %s "$2") bytes)"
  else
    echo "DIFFERENT: $1" >&2
    exit 1
  fi
}

for kind in catalog boards; do
  "$build/bin/orvalise-make-bench-database" "$kind" "$work/$kind.db"
  "$build/bin/orvalise-archive-helper" snapshot "$work/$kind.db" "$work/$kind-snap" >/dev/null
  "$base/bin/orvalise-archive-helper-fixture" catalog "$work/$kind-snap" >"$work/$kind-base.json"
  "$build/bin/orvalise-archive-helper-fixture" catalog "$work/$kind-snap" >"$work/$kind-new.json"
  same "catalog of $kind" "$work/$kind-base.json" "$work/$kind-new.json"
done

# The extract benchmark's board: 50,000 items, 2,000 buckets of blobs.
records=$("$build/bin/orvalise-make-bench-database" extract "$work/extract.db")
records="${records:0:8}-${records:8:4}-${records:12:4}-${records:16:4}-${records:20}"
"$build/bin/orvalise-archive-helper" snapshot "$work/extract.db" "$work/extract-snap" >/dev/null
"$base/bin/orvalise-archive-helper-fixture" extract "$work/extract-snap" "$records" "$work/extract-base.json" >/dev/null
"$build/bin/orvalise-archive-helper-fixture" extract "$work/extract-snap" "$records" "$work/extract-new.json" >/dev/null
same "extract of the extract benchmark's board" "$work/extract-base.json" "$work/extract-new.json"
rm -rf "$work/extract.db" "$work/extract-snap" "$work/extract-base.json" "$work/extract-new.json"

mkdir "$work/assets"
board=$(python3 "$root/bench/assets/make_fixture.py" "$root/tests/fixtures/freeform-schema.sql" "$work/assets" 3000 512 mixed)
"$build/bin/orvalise-archive-helper" snapshot "$work/assets/boards.db" "$work/assets/snap" >/dev/null
"$base/bin/orvalise-archive-helper-fixture" assets "$work/assets/snap" "$board" "$work/assets/Assets" "$work/base" \
  >"$work/base.out"
"$build/bin/orvalise-archive-helper-fixture" assets "$work/assets/snap" "$board" "$work/assets/Assets" "$work/new" \
  >"$work/new.out"
same "assets.json" "$work/base/assets.json" "$work/new/assets.json"
same "assets' summary line" "$work/base.out" "$work/new.out"
(cd "$work/base/files" && ls) >"$work/base.files"
(cd "$work/new/files" && ls) >"$work/new.files"
same "names of the preserved files" "$work/base.files" "$work/new.files"
(cd "$work/base/files" && sha256sum -- *) >"$work/base.sums"
(cd "$work/new/files" && sha256sum -- *) >"$work/new.sums"
same "contents of the preserved files" "$work/base.sums" "$work/new.sums"
