#!/usr/bin/env bash
# Load on the bridge: wrk for 30 s with 64 connections against the status
# endpoint with the accepted origin, sampling the bridge's resident memory
# every 5 s. Needs port 48117 free.
#
#   bench/bridge_wrk.sh [build-dir]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
origin=$(sed -n 's/.*webAppOrigin = "\(.*\)";/\1/p' "$build/generated/web_app_origin/web_app_origin.h")

"$build/bin/orvalise-mac" bridge &
bridge=$!
trap 'kill -TERM $bridge 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null -H "Origin: $origin" http://127.0.0.1:48117/v1/status && break; sleep 0.1; done

rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$bridge/status"; }
echo "resident memory at start: $(rss)"
(for i in 1 2 3 4 5 6; do sleep 5; echo "resident memory after ${i}x5 s: $(rss)"; done) &
sampler=$!
wrk -t2 -c64 -d30s --timeout 2s --latency -H "Origin: $origin" http://127.0.0.1:48117/v1/status
wait $sampler
echo "resident memory at end: $(rss)"
kill -TERM $bridge
wait $bridge && echo "bridge ended with status 0 on SIGTERM"
trap - EXIT
