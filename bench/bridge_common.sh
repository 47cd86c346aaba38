# Sourced by the bridge benchmarks: runs the script in a network namespace of
# its own (port 48117 and the other loopback ports are shared on this
# machine), and starts and stops a bridge in it.
#   bridge_start PROGRAM ORIGIN-HEADER-DIRECTORY [VAR=VALUE...]  sets $bridge and $origin
#   bridge_rss KEY   VmRSS or VmHWM of the bridge, in MiB

if [ -z "${ORVALISE_BENCH_NETNS:-}" ]; then
  exec unshare -n env ORVALISE_BENCH_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

bridge_start() {
  local program=$1 generated=$2
  shift 2
  origin=$(sed -n 's/.*webAppOrigin = "\(.*\)";/\1/p' "$generated/web_app_origin.h")
  env "$@" "$program" bridge &
  bridge=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -H "Origin: $origin" http://127.0.0.1:48117/v1/status && return 0
    sleep 0.05
  done
  echo "the bridge did not start" >&2
  return 1
}

bridge_stop() {
  kill -TERM "$bridge" 2>/dev/null && wait "$bridge" || true
}

bridge_rss() {
  awk -v key="$1:" '$1 == key {printf "%.1f", $2 / 1024}' "/proc/$bridge/status"
}
