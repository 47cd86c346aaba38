#!/usr/bin/env bash
# check_api_contract.sh LOG NPM_DIR API_DOCUMENT COMMAND... [:: COMMAND...]
#
# Runs each command (the bridge's end-to-end test binaries) with
# ORVALISE_EXCHANGE_LOG=LOG, so that every answer their HTTP client receives
# is logged, then holds every logged answer against API_DOCUMENT with
# check_answers.cjs. Fails when a command fails (the session was not whole)
# or when any answer does not conform.
set -u
log=$1 npm=$2 document=$3
shift 3
rm -f "$log"
export ORVALISE_EXCHANGE_LOG=$log
status=0
while [ $# -gt 0 ]; do
  command=()
  while [ $# -gt 0 ] && [ "$1" != "::" ]; do command+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  if ! "${command[@]}" > "$log.session.txt" 2>&1; then
    echo "The session ${command[*]} failed; its output:"
    cat "$log.session.txt"
    status=1
  fi
done
unset ORVALISE_EXCHANGE_LOG
node "$(dirname "$0")/check_answers.cjs" "$npm" "$document" "$log" || status=1
exit $status
