#!/usr/bin/env bash
# Runs the end-to-end test programs given, each making its documents with the
# real tools, with ORVALISE_TEST_DOCUMENTS set so that every document they
# make is kept (tests/support/document_collector.cc); then holds all of them
# against their schemas.
#
#   collect_documents.sh VALIDATOR NPM_DIR SCHEMAS_DIR OPENAPI TEST_PROGRAM...
set -uo pipefail
validator=$1 npm=$2 schemas=$3 openapi=$4
shift 4

documents=$(mktemp -d /tmp/orvalise-documents-XXXXXX)
logs=$(mktemp -d /tmp/orvalise-document-logs-XXXXXX)
trap '[ -n "${KEEP_DOCUMENTS:-}" ] || rm -rf "$documents" "$logs"' EXIT; echo "documents: $documents"

# A failing case is reported by its own CTest test; here it only means that
# some documents may not have been made, which --require below notices.
for program in "$@"; do
  name=$(basename "$program")
  if ! ORVALISE_TEST_DOCUMENTS=$documents "$program" >"$logs/$name.log" 2>&1; then
    echo "note: $name had failing cases (see its own tests)"
    grep -E '^\[  FAILED  \]' "$logs/$name.log" | sort -u | head -20
  fi
done

exec node "$validator" --npm "$npm" --schemas "$schemas" --openapi "$openapi" --documents "$documents" \
  --require snapshot --require catalog --require board-records --require assets --require capture
