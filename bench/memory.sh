#!/usr/bin/env bash
# Peak resident memory of the reports that grow with their input, for this
# build and, given as the second argument, a baseline build:
#   assets of 20,000 and of 100,000 small assets (mixed: duplicates, missing
#     files, second references, assets without a row) (target <= 32 MiB);
#   catalog of 100,001 boards (target <= 24 MiB + 1.2 x the report's size).
# The assets runs go under eatmydata: flushing 100,000 files changes their
# time, not their memory.
# Usage: bench/memory.sh [build-dir [baseline-build-dir]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
work=$(mktemp -d /var/tmp/orvalise-bench-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT

peak() {  # peak COMMAND...: prints the peak resident memory in MiB
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/stdout"
  awk '{printf "%.1f", $NF / 1024}' "$work/rss"
}

builds=("$build")
[ -n "$baseline" ] && builds+=("$baseline")

for n in 20000 100000; do
  dir=$work/assets-$n
  mkdir -p "$dir"
  board=$(python3 "$root/bench/assets/make_fixture.py" "$root/tests/fixtures/freeform-schema.sql" "$dir" "$n" 256 mixed)
  "$build/bin/orvalise-archive-helper" snapshot "$dir/boards.db" "$dir/snap" >/dev/null
  for b in "${builds[@]}"; do
    rm -rf "$dir/out"
    mib=$(peak eatmydata "$b/bin/orvalise-archive-helper-fixture" assets "$dir/snap" "$board" "$dir/Assets" "$dir/out")
    echo "assets of $n: peak $mib MiB (target <= 32), report $(($(stat -c %s "$dir/out/assets.json") / 1024)) KiB ($b)"
  done
  rm -rf "$dir"
done

"$build/bin/orvalise-make-bench-database" boards "$work/boards.db"
"$build/bin/orvalise-archive-helper" snapshot "$work/boards.db" "$work/snap" >/dev/null
for b in "${builds[@]}"; do
  mib=$(peak "$b/bin/orvalise-archive-helper-fixture" catalog "$work/snap")
  size=$(stat -c %s "$work/stdout")
  python3 -c "import sys; m, s = float(sys.argv[1]), int(sys.argv[2]) / 1048576
print(f'catalog of 100,001 boards: peak {m:.1f} MiB for a {s:.1f} MiB report: limit 24 + 1.2 x report = {24 + 1.2 * s:.1f} MiB ({sys.argv[3]})')" \
    "$mib" "$size" "$b"
done
