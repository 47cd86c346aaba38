#!/usr/bin/env bash
# Times the assets command on 2,000 asset files of 1 MiB (one in ten a
# duplicate) against a per-file shell baseline, the floor of the work it must
# do and the same command under eatmydata (every flush a no-op: what flushing
# costs), and shows that its peak memory does not grow with the asset count.
# Run by hand after building: bench/assets/run.sh [build-directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
results=$root/bench/results
mkdir -p "$results"
work=$(mktemp -d /var/tmp/orvalise-bench-assets-XXXXXX)
trap 'rm -rf "$work"' EXIT

tool=$build/bin/orvalise-archive-helper-fixture
[ -x "$tool" ] || { echo "build $build first" >&2; exit 1; }

scene() {  # scene DIRECTORY COUNT: prints the board identifier
  mkdir -p "$1"
  local board
  board=$(python3 "$root/bench/assets/make_fixture.py" "$root/tests/fixtures/freeform-schema.sql" "$1" "$2")
  "$build/bin/orvalise-archive-helper" snapshot "$1/boards.db" "$1/snap" >/dev/null
  echo "$board"
}

big=$work/n2000
board=$(scene "$big" 2000)

# Per file: hash the source, copy it, hash the copy, hash the source again.
cat >"$work/baseline.sh" <<SH
mkdir "$big/base"
for f in "$big"/Assets/*; do
  sha256sum "\$f" >/dev/null
  cp "\$f" "$big/base/"
  sha256sum "$big/base/\${f##*/}" >/dev/null
  sha256sum "\$f" >/dev/null
done
SH
# The least the command can do: one copy of everything and three hash passes.
cat >"$work/floor.sh" <<SH
cp -r "$big/Assets" "$big/floor"
openssl dgst -sha256 "$big"/Assets/* >/dev/null
openssl dgst -sha256 "$big"/floor/* >/dev/null
openssl dgst -sha256 "$big"/Assets/* >/dev/null
SH

hyperfine --warmup 1 --runs 3 \
  --prepare "rm -rf '$big/out' '$big/floor' '$big/base'; sync" \
  --export-markdown "$results/assets.md" --export-json "$results/assets.json" \
  -n assets "$tool assets '$big/snap' $board '$big/Assets' '$big/out'" \
  -n eatmydata "eatmydata $tool assets '$big/snap' $board '$big/Assets' '$big/out'" \
  -n floor "bash '$work/floor.sh'" \
  -n baseline "bash '$work/baseline.sh'"

python3 - "$results/assets.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"assets {r['assets']:.3f} s, under eatmydata {r['eatmydata']:.3f} s, floor {r['floor']:.3f} s, baseline {r['baseline']:.3f} s (medians)")
print(f"assets / eatmydata = {r['assets']/r['eatmydata']:.2f} (target <= 1.15: the cost of flushing)")
PY

small=$work/n200
small_board=$(scene "$small" 200)
for n in 200 2000; do
  dir=$work/n$n
  b=$board
  [ "$n" = 200 ] && b=$small_board
  rm -rf "$dir/out"
  rss=$(/usr/bin/time -v "$tool" assets "$dir/snap" "$b" "$dir/Assets" "$dir/out" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ {print $2}')
  echo "peak RSS with $n assets: $rss KiB"
done
