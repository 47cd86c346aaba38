# Sourced by the bridge benchmarks: runs the script in a network namespace of
# its own (port 48117 and the other loopback ports are shared on this
# machine), and starts and stops a bridge in it. Each bridge shows its
# pairing notice on a private session bus, where the test tool that records
# notices hands over the code, and is paired at once as the web app does.
#   bridge_start PROGRAM ORIGIN-HEADER-DIRECTORY [VAR=VALUE...]  sets $bridge, $origin
#                and $auth ("Authorization: Bearer T", for curl -H)
#   bridge_rss KEY   VmRSS or VmHWM of the bridge, in MiB

if [ -z "${ORVALISE_BENCH_NETNS:-}" ]; then
  exec unshare -n env ORVALISE_BENCH_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

bus_start() {
  local recorder=$1
  bus=$(mktemp -d /tmp/orvalise-bench-bus-XXXXXX)
  cat >"$bus/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$bus/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$bus/bus.conf" --nofork --nopidfile 2>/dev/null &
  bus_daemon=$!
  for _ in $(seq 100); do [ -S "$bus/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS="unix:path=$bus/bus" "$recorder" "$bus/notices.jsonl" &
  bus_recorder=$!
  for _ in $(seq 100); do [ -s "$bus/notices.jsonl" ] && return 0; sleep 0.05; done
  echo "the notification recorder did not start" >&2
  return 1
}

bridge_pair() {
  local api=http://127.0.0.1:48117/v1 id code token
  id=$(curl -sf -X POST -H "Origin: $origin" "$api/pairings" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
  for _ in $(seq 100); do grep -q '"event":"notify"' "$bus/notices.jsonl" && break; sleep 0.05; done
  code=$(sed -n 's/.*"body":"\([0-9]\{3\}\) \([0-9]\{3\}\)\\n.*/\1\2/p' "$bus/notices.jsonl" | tail -1)
  token=$(curl -sf -X POST -H "Origin: $origin" -H 'Content-Type: application/json' --data "{\"code\":\"$code\"}" \
    "$api/pairings/$id/token" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [ -n "$token" ] || { echo "pairing failed" >&2; return 1; }
  auth="Authorization: Bearer $token"
}

bridge_start() {
  local program=$1 generated=$2
  shift 2
  origin=$(sed -n 's/.*webAppOrigin = "\(.*\)";/\1/p' "$generated/web_app_origin.h")
  bus_start "$(dirname "$program")/orvalise-test-notification-recorder"
  env XDG_CONFIG_HOME="$bus/config" DBUS_SESSION_BUS_ADDRESS="unix:path=$bus/bus" "$@" "$program" bridge &
  bridge=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null -H "Origin: $origin" http://127.0.0.1:48117/v1/status; then
      bridge_pair
      return
    fi
    sleep 0.05
  done
  echo "the bridge did not start" >&2
  return 1
}

bridge_stop() {
  [ -z "${bridge:-}" ] || { kill -TERM "$bridge" 2>/dev/null && wait "$bridge" || true; }
  kill -TERM ${bus_recorder:-} ${bus_daemon:-} 2>/dev/null || true
  wait ${bus_recorder:-} ${bus_daemon:-} 2>/dev/null || true
  [ -z "${bus:-}" ] || rm -rf "$bus"
  bus="" bus_recorder="" bus_daemon=""
}

bridge_rss() {
  awk -v key="$1:" '$1 == key {printf "%.1f", $2 / 1024}' "/proc/$bridge/status"
}
