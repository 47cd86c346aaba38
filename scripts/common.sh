# Sourced by scripts/demo and scripts/try-api.

# A heading: bold in a terminal; piped or redirected, plain text.
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold="" plain=""; fi
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }

# built_programs TARGET... sets `bin` to the directory holding them:
# ORVALISE_BIN_DIR when it is set (the tests name their own build), else
# ./build/bin, configured and built first when needed. The build's own
# progress is shown whenever there is something to build: the first time it
# takes a few minutes.
built_programs() {
  if [ -n "${ORVALISE_BIN_DIR:-}" ]; then
    bin=$ORVALISE_BIN_DIR
    return
  fi
  local root build
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="$root/build"
  if [ ! -f "$build/build.ninja" ]; then
    echo "Configuring a build in $build (once) ..."
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  if [[ $(cmake --build "$build" --target "$@" -- -n) != *"ninja: no work to do"* ]]; then
    echo "Building $* ..."
    cmake --build "$build" --target "$@"
    echo "Built."
  fi
  bin="$build/bin"
}
