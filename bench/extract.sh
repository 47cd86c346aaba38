#!/usr/bin/env bash
# extract of a board with 50,000 items of 2 KiB data and 2,000 freehand
# buckets of 64 KiB, against sqlite3 -json running the same eight queries (a
# lossy anchor: raw blobs, rounded reals) and a lossless Python script. The
# document is streamed to a hidden file and flushed before it is published, so
# memory stays flat whatever the board's size.
# Usage: bench/extract.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d /var/tmp/orvalise-bench-extract-XXXXXX)
trap 'rm -rf "$work"' EXIT
board=$("$build/bin/orvalise-make-bench-database" extract "$work/live.db")
"$build/bin/orvalise-archive-helper" snapshot "$work/live.db" "$work/snap" > /dev/null
mkdir "$work/plain" && cp "$work/snap/boards.db" "$work/plain/"
uuid="${board:0:8}-${board:8:4}-${board:12:4}-${board:16:4}-${board:20}"

python3 - "$board" "$root/bench/extract_baseline.py" > "$work/queries.sql" <<'PY'
import runpy, sys
board = sys.argv[1]
source = open(sys.argv[2]).read()
queries = eval(source[source.index("QUERIES = ") + 10: source.index("]\n\n\ndef") + 1])
for _, sql, _ in queries:
    print(sql.replace("?", f"x'{board}'") + ";")
PY

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  --prepare "rm -f $work/out.json; sync" \
  -n extract "$build/bin/orvalise-archive-helper-fixture extract $work/snap $uuid $work/out.json" \
  -n sqlite3-json "sqlite3 -json -readonly $work/plain/boards.db < $work/queries.sql > $work/out.json" \
  -n python "python3 $root/bench/extract_baseline.py $work/plain $board $work/out.json"

rm -f "$work/out.json"
/usr/bin/time -f '%M' -o "$work/rss" "$build/bin/orvalise-archive-helper-fixture" extract "$work/snap" "$uuid" "$work/out.json" > /dev/null
python3 - "$work/times.json" "$work/rss" "$work/out.json" <<'PY'
import json, os, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
rss = int(open(sys.argv[2]).read().split()[-1]) * 1024
size = os.path.getsize(sys.argv[3])
print(f"extract {r['extract']:.3f} s, sqlite3 -json {r['sqlite3-json']:.3f} s, python {r['python']:.3f} s (medians)")
print(f"extract / sqlite3 = {r['extract']/r['sqlite3-json']:.2f} (target <= 0.5), extract / python = {r['extract']/r['python']:.2f} (target <= 0.2)")
print(f"peak RSS {rss/1048576:.1f} MiB for a {size/1048576:.0f} MiB document (target <= 64 MiB)")
PY
