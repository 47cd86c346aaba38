#!/usr/bin/env bash
# snapshot against the same verification done with standard tools, on a
# 1 GiB database, a 64 MiB -wal and a 32 KiB -shm of random bytes.
#   A (baseline): sha256sum each live file, cp, sha256sum each copy, sha256sum each live file again
#   F (floor):    cp of the three files plus three passes of openssl dgst -sha256
#   E:            the same snapshot under eatmydata, which turns every flush into
#                 a no-op: what the flushing to stable storage costs
# Usage: bench/snapshot.sh [build-dir]   (hyperfine and GNU time are installed by scripts/setup)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool="$build/bin/orvalise-archive-helper"
work=$(mktemp -d /var/tmp/orvalise-bench-snapshot-XXXXXX)
trap 'rm -rf "$work"' EXIT
live="$work/live"
mkdir "$live"
head -c 1073741824 /dev/urandom > "$live/boards.db"
head -c 67108864 /dev/urandom > "$live/boards.db-wal"
head -c 32768 /dev/urandom > "$live/boards.db-shm"
files="$live/boards.db $live/boards.db-wal $live/boards.db-shm"

cat > "$work/baseline.sh" <<SH
set -e
out=\$1; mkdir "\$out"
sha256sum $files > /dev/null
cp $files "\$out/"
sha256sum "\$out"/* > /dev/null
sha256sum $files > /dev/null
SH
cat > "$work/floor.sh" <<SH
set -e
out=\$1; mkdir "\$out"
cp $files "\$out/"
for pass in 1 2 3; do openssl dgst -sha256 $files > /dev/null; done
SH

# sync: every run starts without dirty pages of the one before.
hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  --prepare "rm -rf $work/out; sync" \
  -n snapshot "$tool snapshot $live/boards.db $work/out" \
  -n eatmydata "eatmydata $tool snapshot $live/boards.db $work/out" \
  -n floor "bash $work/floor.sh $work/out" \
  -n baseline "bash $work/baseline.sh $work/out"

rm -rf "$work/out"
/usr/bin/time -f '%M' -o "$work/rss" "$tool" snapshot "$live/boards.db" "$work/out" > /dev/null
python3 - "$work/times.json" "$work/rss" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
rss = int(open(sys.argv[2]).read().split()[-1]) / 1024
print(f"snapshot {r['snapshot']:.3f} s, under eatmydata E {r['eatmydata']:.3f} s, floor F {r['floor']:.3f} s, baseline A {r['baseline']:.3f} s (medians)")
print(f"snapshot / E = {r['snapshot']/r['eatmydata']:.2f} (target <= 1.15: the cost of flushing)")
print(f"snapshot / F = {r['snapshot']/r['floor']:.2f} (target <= 1.10), snapshot / A = {r['snapshot']/r['baseline']:.2f} (target <= 0.40)")
print(f"peak RSS {rss:.1f} MiB (target <= 32)")
PY
