#!/usr/bin/env bash
# Checks a built 1ZANTOR image as it travels in front of every archive: at most 128 KB, stripped
# (no symbols, no debug sections), and needing no shared library but the C library.
#   check-image.sh IMAGE
set -euo pipefail
image=$1
status=0
size=$(stat -c %s "$image")
if [ "$size" -gt 131072 ]; then
  echo "$image: $size bytes, more than 128 KB" >&2
  status=1
fi
if grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$(readelf -SW "$image")"; then
  echo "$image: not stripped" >&2
  status=1
fi
needed=$(readelf -dW "$image" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -vx 'libc\.so\.6' || true)
if [ -n "$needed" ]; then
  echo "$image: needs $(echo $needed)" >&2
  status=1
fi
exit $status
