#!/usr/bin/env bash
# orvalise-mac-fixture beside clients that read a board's records (33 MB) slowly
# or not at all, for this build and a baseline build (an earlier one: its
# orvalise-mac-fixture) in one run, one after the other:
#   status and catalog with curl (hyperfine) beside 4 stalled records downloads
#     and 4 reading about 480 KB/s: slowest and median (targets: status under
#     100 ms, catalog under 2 s);
#   the records with curl --limit-rate 300k: whole or cut (target: whole, the
#     same bytes as extract writes);
#   4 stalled records downloads, then 250 catalog requests at once that never
#     read, then 80 catalog requests 0.1 s apart: how many of the 80 were
#     answered 503 busy (target: none);
#   resident memory with 0, 4 and 32 stalled records downloads (target: flat).
# Usage: bench/bridge_slow_readers.sh [build-dir] [baseline-build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
baseline=${2:-}
source "$root/bench/bridge_common.sh"
work=$(mktemp -d /var/tmp/orvalise-bench-slow-readers-XXXXXX)
trap 'kill ${attack:-} 2>/dev/null || true; bridge_stop; rm -rf "$work"' EXIT

mkdir -p "$work/data"
board=$("$build/bin/orvalise-make-bench-database" records "$work/data/boards.db")
uuid="${board:0:8}-${board:8:4}-${board:12:4}-${board:16:4}-${board:20}"

# The clients, in Python: ATTACK SECONDS stalled|trickling|flood|memory, with
# the bridge's $api, $origin and $auth in the environment.
cat >"$work/clients.py" <<'PY'
import os, socket, sys, threading, time
api, origin, auth = os.environ["api"], os.environ["origin"], os.environ["auth"]
path = api.split("48117", 1)[1]
def request(target, close=True):
    return (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:48117\r\nOrigin: {origin}\r\n{auth}\r\n"
            + ("Connection: close\r\n" if close else "") + "\r\n").encode()
def download():
    s = socket.create_connection(("127.0.0.1", 48117))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    s.sendall(request(f"{path}/boards/{os.environ['uuid']}/records"))
    return s
def began(s, timeout=30):
    s.settimeout(timeout)
    try:
        return len(s.recv(1)) == 1
    except OSError:
        return False
def trickle(s, until):
    s.settimeout(40)
    while time.time() < until:
        try:
            if not s.recv(16 * 1024):
                return
        except OSError:
            return
        time.sleep(16 * 1024 / 480e3)
mode, seconds = sys.argv[1], float(sys.argv[2])
until = time.time() + seconds
if mode == "attack":
    stalled = [download() for _ in range(4)]
    trickling = [download() for _ in range(4)]
    threads = [threading.Thread(target=trickle, args=(s, until), daemon=True) for s in trickling]
    for t in threads: t.start()
    print("attack: 4 stalled and 4 trickling records downloads", flush=True)
    time.sleep(max(0, until - time.time()))
elif mode == "flood":
    import select
    stalled = [download() for _ in range(4)]
    for s in stalled: began(s, 10)
    queued = []
    sent = time.time()
    for _ in range(250):
        s = socket.create_connection(("127.0.0.1", 48117))
        s.sendall(request(f"{path}/catalog", close=False))
        queued.append(s)
    # The 80 start at once, as the web app's would; meanwhile the 250 are
    # watched for their answers.
    waiting, drained = set(queued), None
    busy = answered = busyAfter = 0
    for _ in range(80):
        p = socket.create_connection(("127.0.0.1", 48117))
        p.settimeout(40)
        p.sendall(request(f"{path}/catalog"))
        head = p.recv(12)
        busy += head == b"HTTP/1.1 503"
        busyAfter += head == b"HTTP/1.1 503" and drained is not None
        answered += head == b"HTTP/1.1 200"
        p.close()
        if waiting:
            waiting -= set(select.select(list(waiting), [], [], 0)[0])
            if not waiting: drained = time.time() - sent
        time.sleep(0.1)
    while waiting and time.time() - sent < 60:
        waiting -= set(select.select(list(waiting), [], [], 1)[0])
        if not waiting: drained = time.time() - sent
    print(f"flood: 250 catalog requests behind 4 stalled records downloads all answered (200 or 503) "
          f"after {drained:.1f} s" if drained is not None else "flood: the 250 were not all answered within 60 s")
    print(f"flood: of 80 catalog requests 0.1 s apart from then on, {busy} busy ({busyAfter} of them once the 250 "
          f"were answered), {answered} answered 200")
elif mode == "memory":
    pid = int(os.environ["bridge"])
    def rss():
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    sizes = {0: rss()}
    held = []
    for n in (4, 32):
        while len(held) < n:
            held.append(download())
        time.sleep(3)
        sizes[n] = rss()
    print(f"memory: {sizes[0]:.1f} MiB idle, {sizes[4]:.1f} MiB with 4 stalled records downloads, "
          f"{sizes[32]:.1f} MiB with 32: {(sizes[32] - sizes[4]) * 1024 / 28:.0f} KiB for each of the 28 more")
PY

# One bridge's figures; $1 names it, $2 is its build directory.
measure() {
  local name=$1 dir=$2
  rm -rf "$work/cache" && mkdir -p "$work/cache"
  bridge_start "$dir/bin/orvalise-mac-fixture" "$dir/generated/orvalise_web_app_origin_fixture" \
    ORVALISE_FREEFORM_DATA="$work/data" ORVALISE_CACHE_DIR="$work/cache"
  id=$(curl -s -X POST -H "Origin: $origin" -H "$auth" http://127.0.0.1:48117/v1/snapshots | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
  export api="http://127.0.0.1:48117/v1/snapshots/$id" origin auth uuid bridge
  [ -f "$work/records.json" ] ||
    "$build/bin/orvalise-archive-helper-fixture" extract "$work/cache/orvalise/snapshots/$id/snapshot" "$uuid" "$work/records.json"
  echo "== $name: $dir"

  python3 "$work/clients.py" attack 600 & attack=$!
  sleep 3
  hyperfine -N -i --runs 30 --export-json "$work/$name-status.json" \
    -n status "curl -s -o /dev/null --max-time 40 -H 'Origin: $origin' http://127.0.0.1:48117/v1/status" >/dev/null
  hyperfine -N -i --runs 8 --export-json "$work/$name-catalog.json" \
    -n catalog "curl -sf -o /dev/null --max-time 40 -H 'Origin: $origin' -H '$auth' $api/catalog" >/dev/null
  kill $attack 2>/dev/null || true; wait $attack 2>/dev/null || true; attack=""
  python3 - "$work/$name-status.json" "$work/$name-catalog.json" <<'PY'
import json, statistics, sys
for path in sys.argv[1:]:
    r = json.load(open(path))["results"][0]
    times = r["times"]
    failed = sum(1 for c in r.get("exit_codes", []) if c != 0)
    print(f"{r['command']} beside 4 stalled and 4 trickling records downloads: slowest {max(times)*1000:.0f} ms, "
          f"median {statistics.median(times)*1000:.0f} ms, {failed} of {len(times)} failed")
PY

  curl -s --limit-rate 300k --max-time 400 -H "Origin: $origin" -H "$auth" "$api/boards/$uuid/records" \
    -o "$work/slow.json" -w '%{http_code}' >"$work/slow.status" || true
  if cmp -s "$work/slow.json" "$work/records.json"; then
    echo "records at 300 KB/s: whole, $(stat -c %s "$work/slow.json") bytes, the bytes extract writes"
  else
    echo "records at 300 KB/s: cut at $(stat -c %s "$work/slow.json") of $(stat -c %s "$work/records.json") bytes (status $(cat "$work/slow.status"))"
  fi

  python3 "$work/clients.py" flood 120
  bridge_stop
  bridge_start "$dir/bin/orvalise-mac-fixture" "$dir/generated/orvalise_web_app_origin_fixture" \
    ORVALISE_FREEFORM_DATA="$work/data" ORVALISE_CACHE_DIR="$work/cache"
  id=$(curl -s -X POST -H "Origin: $origin" -H "$auth" http://127.0.0.1:48117/v1/snapshots | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
  export api="http://127.0.0.1:48117/v1/snapshots/$id" auth bridge
  curl -s -o /dev/null -H "Origin: $origin" -H "$auth" "$api/catalog"
  python3 "$work/clients.py" memory 60
  bridge_stop
}

measure ours "$build"
[ -z "$baseline" ] || measure baseline "$baseline"
