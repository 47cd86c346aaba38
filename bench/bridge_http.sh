#!/usr/bin/env bash
# The bridge's documents over HTTP against the command line on the same
# snapshot, in one hyperfine run each:
#   records of the extract benchmark board (324 MiB) with curl to /dev/null
#     against extract to a file (target <= 1.0 x), and the bridge's peak
#     resident memory meanwhile (target <= 64 MiB);
#   catalog of the catalog benchmark (10,000 boards) with curl against the
#     catalog command (target <= 1.2 x).
# Usage: bench/bridge_http.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/bridge_common.sh"
tool="$build/bin/orvalise-archive-helper-fixture"
work=$(mktemp -d /var/tmp/orvalise-bench-bridge-XXXXXX)
trap 'bridge_stop; rm -rf "$work"' EXIT

# One live data directory per benchmark, each with its own bridge.
measure() {
  local kind=$1
  mkdir -p "$work/$kind/data" "$work/$kind/cache"
  board=$("$build/bin/orvalise-make-bench-database" "$kind" "$work/$kind/data/boards.db")
  bridge_start "$build/bin/orvalise-mac-fixture" "$build/generated/orvalise_web_app_origin_fixture" \
    ORVALISE_FREEFORM_DATA="$work/$kind/data" ORVALISE_CACHE_DIR="$work/$kind/cache"
  id=$(curl -s -X POST -H "Origin: $origin" -H "$auth" http://127.0.0.1:48117/v1/snapshots | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
  snapshot="$work/$kind/cache/orvalise/snapshots/$id/snapshot"
  api="http://127.0.0.1:48117/v1/snapshots/$id"
}

measure extract
uuid="${board:0:8}-${board:8:4}-${board:12:4}-${board:16:4}-${board:20}"
echo "bridge resident memory before: $(bridge_rss VmRSS) MiB"
hyperfine --warmup 1 --runs 5 --export-json "$work/records.json" \
  --prepare "rm -f $work/out.json" \
  -n http "curl -sf -o /dev/null -H 'Origin: $origin' -H '$auth' $api/boards/$uuid/records" \
  -n extract "$tool extract $snapshot $uuid $work/out.json"
records_peak=$(bridge_rss VmHWM)
curl -sf -H "Origin: $origin" -H "$auth" "$api/boards/$uuid/records" | cmp - "$work/out.json" && echo "records over HTTP: identical bytes"
size=$(stat -c %s "$work/out.json")
bridge_stop

measure catalog
hyperfine --warmup 2 --runs 10 --export-json "$work/catalog.json" \
  -n http "curl -sf -o /dev/null -H 'Origin: $origin' -H '$auth' $api/catalog" \
  -n catalog "$tool catalog $snapshot > /dev/null"
curl -sf -H "Origin: $origin" -H "$auth" "$api/catalog" | cmp - <("$tool" catalog "$snapshot") && echo "catalog over HTTP: identical bytes"
bridge_stop

python3 - "$work/records.json" "$work/catalog.json" "$records_peak" "$size" <<'PY'
import json, sys
def medians(path):
    return {x["command"]: x["median"] for x in json.load(open(path))["results"]}
r, c = medians(sys.argv[1]), medians(sys.argv[2])
peak, size = float(sys.argv[3]), int(sys.argv[4]) / 1048576
print(f"records: http {r['http']:.3f} s, extract {r['extract']:.3f} s (medians): {r['http']/r['extract']:.2f} x (target <= 1.0)")
print(f"bridge peak resident memory {peak:.1f} MiB for a {size:.0f} MiB document (target <= 64)")
print(f"catalog: http {c['http']:.3f} s, command line {c['catalog']:.3f} s (medians): {c['http']/c['catalog']:.2f} x (target <= 1.2)")
PY
