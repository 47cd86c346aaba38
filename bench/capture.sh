#!/usr/bin/env bash
# Capture of one 32 MiB flavour under Xvfb, against xclip reading the same
# flavour from the same owner into a file. Prints hyperfine's comparison and
# the peak RSS of both.
#
#   bench/capture.sh [build-directory]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
for tool in Xvfb xclip hyperfine /usr/bin/time "$bin/orvalise-helper" "$bin/orvalise-test-clipboard-owner"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/setup and build first)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

size=$((32 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/flavour.bin"
"$bin/orvalise-test-clipboard-owner" --ready "$work/ready" "com.apple.drawing=@$work/flavour.bin" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done

helper="$bin/orvalise-helper $work/capture.orvalise 2>/dev/null"
xclip="xclip -selection clipboard -o -t com.apple.drawing > $work/xclip.bin"
hyperfine --warmup 3 --runs 20 --export-json "$work/times.json" \
  --prepare "rm -f $work/capture.orvalise $work/xclip.bin" \
  -n orvalise-helper "$helper" -n xclip "$xclip"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ratio = results["orvalise-helper"]["mean"] / results["xclip"]["mean"]
print(f"time ratio orvalise-helper / xclip: {ratio:.2f} (target at most 1.5)")
PY

cmp "$work/xclip.bin" "$work/flavour.bin"
rss() { /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
rm -f "$work/capture.orvalise"
helper_kib=$(rss "$bin/orvalise-helper $work/capture.orvalise")
xclip_kib=$(rss "$xclip")
echo "peak RSS: orvalise-helper ${helper_kib} KiB, xclip ${xclip_kib} KiB"
python3 -c "print(f'orvalise-helper peak RSS / flavour size: {$helper_kib * 1024 / $size:.2f} (target at most 4)')"
