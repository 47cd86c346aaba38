#!/usr/bin/env bash
# What the progress line costs: snapshot of a 1 GiB database and assets of
# 1,000 files of 1 MiB, by this build and by a build without the line (the
# baseline, given as two programs), each with standard error piped (no line)
# and on a pseudo-terminal made by script(1) (the line drawn).
# Usage: bench/progress.sh BASELINE-ARCHIVE-HELPER BASELINE-ARCHIVE-HELPER-FIXTURE [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base_tool=$1
base_fixture=$2
build=$(cd "${3:-$root/build}" && pwd)
tool=$build/bin/orvalise-archive-helper
fixture=$build/bin/orvalise-archive-helper-fixture
work=$(mktemp -d /var/tmp/orvalise-bench-progress-XXXXXX)
trap 'rm -rf "$work"' EXIT

head -c 1073741824 /dev/urandom > "$work/boards.db"
mkdir "$work/scene"
board=$(python3 "$root/bench/assets/make_fixture.py" "$root/tests/fixtures/freeform-schema.sql" "$work/scene" 1000)
"$tool" snapshot "$work/scene/boards.db" "$work/scene/snap" >/dev/null

terminal() { printf 'script -qec %q /dev/null' "$*"; }

hyperfine --warmup 1 --runs 5 --prepare "rm -rf $work/out; sync" --export-json "$work/snapshot.json" \
  -n "baseline piped" "$base_tool snapshot $work/boards.db $work/out 2>&1 | cat" \
  -n "progress piped" "$tool snapshot $work/boards.db $work/out 2>&1 | cat" \
  -n "baseline terminal" "$(terminal "$base_tool" snapshot "$work/boards.db" "$work/out")" \
  -n "progress terminal" "$(terminal "$tool" snapshot "$work/boards.db" "$work/out")"

assets=(assets "$work/scene/snap" "$board" "$work/scene/Assets" "$work/out")
hyperfine --warmup 1 --runs 5 --prepare "rm -rf $work/out; sync" --export-json "$work/assets.json" \
  -n "baseline piped" "$base_fixture ${assets[*]} 2>&1 | cat" \
  -n "progress piped" "$fixture ${assets[*]} 2>&1 | cat" \
  -n "baseline terminal" "$(terminal "$base_fixture" "${assets[@]}")" \
  -n "progress terminal" "$(terminal "$fixture" "${assets[@]}")"

python3 - "$work/snapshot.json" "$work/assets.json" <<'PY'
import json, sys
for name, path in zip(("snapshot", "assets"), sys.argv[1:]):
    r = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
    print(f"{name}: piped {r['progress piped']:.3f} s vs baseline {r['baseline piped']:.3f} s "
          f"(ratio {r['progress piped']/r['baseline piped']:.3f}); terminal {r['progress terminal']:.3f} s "
          f"vs baseline {r['baseline terminal']:.3f} s (ratio {r['progress terminal']/r['baseline terminal']:.3f})")
PY
