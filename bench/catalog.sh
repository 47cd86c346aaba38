#!/usr/bin/env bash
# catalog of a snapshot with 10,000 boards, 1,000,000 items and 200,000 asset
# references, against sqlite3 -readonly running the same catalog statement on
# the same copy (target <= 1.0 x), in seconds and, with CALLGRIND=1, in
# instructions (callgrind), which the machine's load does not distort.
# Usage: [CALLGRIND=1] bench/catalog.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d /var/tmp/orvalise-bench-catalog-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bin/orvalise-make-bench-database" catalog "$work/live.db"
"$build/bin/orvalise-archive-helper" snapshot "$work/live.db" "$work/snap" > /dev/null
# sqlite3 may write beside what it opens: give it its own copy.
mkdir "$work/plain" && cp "$work/snap/boards.db" "$work/plain/"

cat > "$work/catalog.sql" <<'SQL'
SELECT b.board_identifier,b.data,b.last_activity_time,
  (SELECT count(*) FROM board_items i
   WHERE i.board_identifier=b.board_identifier AND i.tombstoned=0),
  (SELECT count(*) FROM asset_references a JOIN board_items i
   ON i.item_uuid=a.referrer_identifier AND i.board_identifier=a.board_identifier
   WHERE a.board_identifier=b.board_identifier AND i.tombstoned=0)
FROM boards b
WHERE b.tombstoned=0 AND b.is_discardable=0
ORDER BY b.last_activity_time DESC,b.board_identifier;
SQL

hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
  -n catalog "$build/bin/orvalise-archive-helper-fixture catalog $work/snap > /dev/null" \
  -n sqlite3 "sqlite3 -readonly $work/plain/boards.db < $work/catalog.sql > /dev/null"

"$build/bin/orvalise-archive-helper-fixture" catalog "$work/snap" > "$work/report.json"
/usr/bin/time -f '%M' -o "$work/rss" "$build/bin/orvalise-archive-helper-fixture" catalog "$work/snap" > /dev/null
python3 - "$work/times.json" "$work/rss" "$work/report.json" <<'PY'
import json, os, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
rss = int(open(sys.argv[2]).read().split()[-1]) / 1024
report = os.path.getsize(sys.argv[3]) / 1048576
print(f"catalog {r['catalog']:.3f} s, sqlite3 {r['sqlite3']:.3f} s (medians): ratio {r['catalog']/r['sqlite3']:.2f} (target <= 1.0)")
print(f"peak RSS {rss:.1f} MiB, report {report:.1f} MiB: limit 24 + 1.2 x report = {24 + 1.2*report:.1f} MiB")
PY

if [ "${CALLGRIND:-0}" = 1 ]; then
  instructions() {  # instructions COMMAND...: what callgrind counts for it
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
  }
  ours=$(instructions "$build/bin/orvalise-archive-helper-fixture" catalog "$work/snap")
  theirs=$(instructions sqlite3 -readonly "$work/plain/boards.db" -cmd ".read $work/catalog.sql" -cmd .quit)
  python3 -c "import sys; o, t = int(sys.argv[1]), int(sys.argv[2])
print(f'instructions: catalog {o/1e9:.3f} G, sqlite3 {t/1e9:.3f} G: ratio {o/t:.3f} (target <= 1.0)')" "$ours" "$theirs"
fi
