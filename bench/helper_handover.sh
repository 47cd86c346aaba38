#!/usr/bin/env bash
# A second orvalise-menubar handing over to the one running (under Xvfb with
# trayer): from its start until it exits, having asked the first to open the
# web app. Prints hyperfine's figures and how often the web app was opened
# (target: once per run, plus once for the first helper). Runs itself in a
# network namespace of its own (as root), so the bridge's port is never
# shared.
#
#   bench/helper_handover.sh [build-directory]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
if [ -z "${ORVALISE_BENCH_UNSHARED:-}" ]; then
  exec env ORVALISE_BENCH_UNSHARED=1 unshare -n "$0" "$@"
fi
ip link set lo up
for tool in Xvfb trayer hyperfine "$bin/orvalise-menubar" "$bin/orvalise-mac"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/setup and build first)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(cat "$work/display")
export DISPLAY=":$display"
mkdir -m 700 "$work/runtime" "$work/home" "$work/bin"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" QT_QPA_PLATFORM=xcb PATH="$work/bin:$PATH"
# The browser: a script that notes each address it is asked to open.
# shellcheck disable=SC2016
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
"$bin/orvalise-menubar" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/opened" ] && break; sleep 0.1; done

runs=30
hyperfine -N --warmup 3 --runs "$runs" "$bin/orvalise-menubar"
sleep 0.5
echo "web app opened $(wc -l <"$work/opened") times (target $((runs + 4)))"
