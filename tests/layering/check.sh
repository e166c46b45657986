#!/usr/bin/env bash
# Runs scripts/check-includes on this tree: it must fail, and name exactly the includes and the
# folder that expected.txt lists, no more and no fewer.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/../../scripts/check-includes" --root "$here" 2>/dev/null)
status=$?
if [ "$status" -ne 1 ]; then
  echo "check-includes ended with status $status on a tree of wrong includes, not 1"
  printf '%s\n' "$out"
  exit 1
fi
diff -u "$here/expected.txt" <(printf '%s\n' "$out")
