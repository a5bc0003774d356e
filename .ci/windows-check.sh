#!/usr/bin/env bash
# Builds the Windows program with tools/build-windows, as a user would, and checks what was made: a 64-bit
# GUI program that imports from the system's own DLLs only (everything else linked in), with the icon
# groups and the manifest the window class and the loader ask for.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/build-windows -DKORV_WERROR=ON
exe=build-windows/app/game.exe
fail() {
  echo "windows check: FAILED: $*" >&2
  exit 1
}
[[ -f $exe ]] || fail "$exe was not written"

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "$exe is not a 64-bit (PE32+) program"
grep -qE '^Subsystem[[:space:]]+0+2[[:space:]]' <<<"$headers" || fail "$exe is not a Windows GUI program"

dlls=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | paste -sd ' ')
expected="d3d9.dll d3dx9_43.dll kernel32.dll msvcrt.dll user32.dll"
[[ $dlls == "$expected" ]] || fail "$exe imports from: $dlls (expected: $expected)"

resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
for resource in '107 14' '108 14' '1 24'; do
  grep -q "^$resource " <<<"$resources" || fail "$exe has no resource '$resource' (name, type)"
done
echo "windows check: $exe imports only $expected; icons 107 and 108 and the manifest are in"
