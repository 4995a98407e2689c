#!/usr/bin/env bash
# The deliverable's exported symbols against the lists the modules keep.
#
#   exports.sh check|write <nm> <bundle> [<module> <archive> <list>]...
#
# A symbol belongs to the first module (in install order) whose archive defines it.
# check: every module's exported symbols must be exactly those of its list, every
# exported symbol must belong to a module and be named as the call interface (or be
# the host's Ruby entry); write: rewrites the lists from the bundle.
# Names only are compared: the kind letter nm gives differs between compilers.
set -euo pipefail
export LC_ALL=C

if [ $# -lt 3 ] || { [ "$1" != check ] && [ "$1" != write ]; }; then
  echo "usage: $0 check|write <nm> <bundle> [<module> <archive> <list>]..." >&2
  exit 2
fi
mode=$1 nm=$2 bundle=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sanitizer runtimes may add their own entry points to an instrumented build.
"$nm" -D --defined-only --format=posix "$bundle" | awk 'NF >= 2 {print $1}' |
  grep -Ev '^__(asan|lsan|tsan|ubsan|sanitizer|odr_asan)' | sort -u > "$tmp/exported" || true
: > "$tmp/owned"

status=0
while [ $# -gt 0 ]; do
  if [ $# -lt 3 ]; then
    echo "$0: <module> <archive> <list> come in threes" >&2
    exit 2
  fi
  module=$1 archive=$2 list=$3
  shift 3
  "$nm" --defined-only --extern-only --format=posix "$archive" 2>/dev/null |
    awk 'NF >= 2 && $1 !~ /:$/ {print $1}' | sort -u > "$tmp/defined"
  comm -12 "$tmp/exported" "$tmp/defined" | comm -23 - "$tmp/owned" > "$tmp/actual"
  sort -u "$tmp/owned" "$tmp/actual" -o "$tmp/owned"

  if [ "$mode" = write ]; then
    if [ -s "$tmp/actual" ]; then
      {
        echo "# What the deliverable exports from module $module, one symbol a line."
        echo "# Made by scripts/update-exports.sh; the test bundle_exports compares it."
        cat "$tmp/actual"
      } > "$list"
    else
      rm -f "$list"
    fi
    continue
  fi

  if [ -f "$list" ]; then
    grep -Ev '^[[:space:]]*(#|$)' "$list" | sort -u > "$tmp/listed" || true
  else
    : > "$tmp/listed"
  fi
  if ! cmp -s "$tmp/listed" "$tmp/actual"; then
    status=1
    echo "module $module: its exports differ from $list"
    comm -13 "$tmp/listed" "$tmp/actual" | sed 's/^/  exported, not listed: /'
    comm -23 "$tmp/listed" "$tmp/actual" | sed 's/^/  listed, not exported: /'
  fi
done

if [ "$mode" = check ]; then
  comm -23 "$tmp/exported" "$tmp/owned" > "$tmp/stray"
  if [ -s "$tmp/stray" ]; then
    status=1
    echo "exported, but defined by no module:"
    sed 's/^/  /' "$tmp/stray"
  fi
  # The bundle exports the call interface's functions and the host's Ruby entry only.
  grep -Ev '^(Ki|Ks|KS)[A-Za-z0-9_]*$|^Init_VemraLustrel$' "$tmp/exported" > "$tmp/unnamed" || true
  if [ -s "$tmp/unnamed" ]; then
    status=1
    echo "exported, but named neither Ki..., Ks..., KS... nor Init_VemraLustrel:"
    sed 's/^/  /' "$tmp/unnamed"
  fi
  if [ $status -ne 0 ]; then
    echo "An intended change of the interface is recorded with scripts/update-exports.sh."
  fi
fi
exit $status
