#!/usr/bin/env bash
# Load on the bridge: wrk for 30 s with 64 connections against the status
# endpoint with the accepted origin and a paired browser's token (checked on
# every request), while 66 clients trickle a header line
# every 0.5 s (reconnecting whenever the bridge drops them), sampling the
# bridge's resident memory every 5 s. Targets: no errors, no timeouts, flat
# memory.
#
#   bench/bridge_wrk.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/bridge_common.sh"
cache=$(mktemp -d /var/tmp/orvalise-bench-wrk-XXXXXX)
trap 'kill $trickle $sampler 2>/dev/null || true; bridge_stop; rm -rf "$cache"' EXIT
bridge_start "$build/bin/orvalise-mac" "$build/generated/orvalise_web_app_origin" ORVALISE_CACHE_DIR="$cache"

python3 - <<'PY' &
import socket, time
end = time.time() + 40
def opened():
    s = socket.create_connection(("127.0.0.1", 48117))
    s.sendall(b"GET /v1/status HTTP/1.1\r\n")
    return s
clients, line, drops = [opened() for _ in range(66)], 0, 0
while time.time() < end:
    for i, s in enumerate(clients):
        try:
            s.sendall(b"X-Slow-%d: x\r\n" % line)
        except OSError:
            drops += 1
            s.close()
            clients[i] = opened()
    line += 1
    time.sleep(0.5)
print(f"tricklers: 66 connections, dropped and reopened {drops} times by the head deadline")
PY
trickle=$!
sleep 1
echo "resident memory at start: $(bridge_rss VmRSS) MiB"
(for i in 1 2 3 4 5 6; do sleep 5; echo "resident memory after ${i}x5 s: $(bridge_rss VmRSS) MiB"; done) &
sampler=$!
wrk -t2 -c64 -d30s --timeout 2s --latency -H "Origin: $origin" -H "$auth" http://127.0.0.1:48117/v1/status
wait $sampler
echo "resident memory at end: $(bridge_rss VmRSS) MiB, peak $(bridge_rss VmHWM) MiB"
wait $trickle
kill -TERM "$bridge"
wait "$bridge" && echo "bridge ended with status 0 on SIGTERM"
bridge=""
trap 'bridge_stop; rm -rf "$cache"' EXIT
