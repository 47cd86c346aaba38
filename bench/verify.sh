#!/usr/bin/env bash
# verify against sha256sum of the same files, in one hyperfine run.
#   hashing: verify of a snapshot of a 1 GiB database, a 64 MiB -wal and a
#            32 KiB -shm of random bytes. Every file is hashed and matches
#            snapshot.json; SQLite then refuses the random database at once,
#            so the time is the hashing's (status 1 is expected).
#   sha256sum: the same three files, one after another.
# Then the integrity check on its own: verify of a snapshot of the extract
# benchmark's database (fixture schema) against sqlite3 running PRAGMA
# integrity_check on a plain copy.
# Usage: bench/verify.sh [build-dir]   (hyperfine from scripts/setup)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d /var/tmp/orvalise-bench-verify-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/live"
head -c 1073741824 /dev/urandom > "$work/live/boards.db"
head -c 67108864 /dev/urandom > "$work/live/boards.db-wal"
head -c 32768 /dev/urandom > "$work/live/boards.db-shm"
"$build/bin/orvalise-archive-helper" snapshot "$work/live/boards.db" "$work/snap" > /dev/null
snap="$work/snap"

# Warm page cache: both read the same cached bytes, so this times the hashing.
hyperfine --warmup 2 --runs 10 -i --export-json "$work/hash.json" \
  -n verify "$build/bin/orvalise-archive-helper verify $snap" \
  -n sha256sum "sha256sum $snap/boards.db $snap/boards.db-wal $snap/boards.db-shm"

"$build/bin/orvalise-make-bench-database" extract "$work/big.db" > /dev/null
"$build/bin/orvalise-archive-helper" snapshot "$work/big.db" "$work/big" > /dev/null
mkdir "$work/plain" && cp "$work/big/boards.db" "$work/plain/"
hyperfine --warmup 1 --runs 5 --export-json "$work/integrity.json" \
  -n verify "$build/bin/orvalise-archive-helper-fixture verify $work/big" \
  -n sqlite3 "sqlite3 -readonly $work/plain/boards.db 'PRAGMA integrity_check' > /dev/null" \
  -n sha256sum "sha256sum $work/big/*"

python3 - "$work/hash.json" "$work/integrity.json" "$(stat -c %s "$work/big/boards.db")" <<'PY'
import json, sys
h = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
i = {x["command"]: x["median"] for x in json.load(open(sys.argv[2]))["results"]}
size = int(sys.argv[3]) / 1048576
print(f"hashing 1.06 GiB: verify {h['verify']:.3f} s, sha256sum {h['sha256sum']:.3f} s (medians): "
      f"ratio {h['verify']/h['sha256sum']:.2f} (target <= 0.6)")
print(f"database of {size:.0f} MiB: verify {i['verify']:.3f} s (hashing and integrity check), "
      f"sqlite3 integrity_check {i['sqlite3']:.3f} s, sha256sum {i['sha256sum']:.3f} s")
PY
