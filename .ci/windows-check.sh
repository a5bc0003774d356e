#!/usr/bin/env bash
# Compiles every source of the system for Windows against the mingw-w64 SDK headers, as a syntax and type
# check: it keeps our layer's names, types and signatures true to the real API.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
compiler=x86_64-w64-mingw32-g++
if ! command -v "$compiler" >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-mingw-w64-x86-64
  else
    echo "Missing compiler. Install it with: sudo apt-get install -y g++-mingw-w64-x86-64" >&2
    exit 1
  fi
fi
status=0
count=0
while IFS= read -r -d '' file; do
  count=$((count + 1))
  if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -I"$root" -I/usr/include/lua5.2 "$file"; then
    echo "windows check failed: $file" >&2
    status=1
  fi
done < <(find app time graphics assets -name '*.cpp' -print0 2>/dev/null)
echo "windows check: $count files, $([[ $status -eq 0 ]] && echo clean || echo FAILED)"
exit $status
